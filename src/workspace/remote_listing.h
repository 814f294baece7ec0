#pragma once
// The `ls` listing and its commands live in the remote-files engine, below workspace and transfer, which both
// use them; the old names stay for the code that still includes this header.

#include "remote/listing.h"

namespace harbix::workspace {
using remote::cat_command;
using remote::chmod_command;
using remote::file_command;
using remote::file_kind;
using remote::FileKind;
using remote::listing_command;
using remote::ListingRow;
using remote::mkdir_command;
using remote::mode_boxes;
using remote::mode_command;
using remote::mode_digits;
using remote::mode_string;
using remote::move_command;
using remote::parse_listing;
using remote::remove_command;
}  // namespace harbix::workspace
