#pragma once
// The replacing of a remote file live in the remote-files engine, below workspace and transfer, which both
// use them; the old names stay for the code that still includes this header.

#include "remote/replace.h"

namespace harbix::workspace {
using remote::replace_remote_file;
using remote::ReplaceOptions;
using remote::ReplaceWay;
using remote::upload_replacing;
}  // namespace harbix::workspace
