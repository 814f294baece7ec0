#pragma once
// The path rules live in the remote-files engine, below workspace and transfer, which both
// use them; the old names stay for the code that still includes this header.

#include "remote/paths.h"

namespace harbix::workspace {
using remote::entry_path;
using remote::free_name;
using remote::local_child;
using remote::parent_path;
using remote::remote_name;
using remote::upload_name;
}  // namespace harbix::workspace
