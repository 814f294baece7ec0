#pragma once
// The editor's save copy live in the remote-files engine, below workspace and transfer, which both
// use them; the old names stay for the code that still includes this header.

#include "remote/save.h"

namespace harbix::workspace {
using remote::lexer_for_path;
using remote::save_failure_message;
using remote::save_remote_copy;
using remote::SaveResult;
using remote::temp_copy_path;
using remote::Uploader;
}  // namespace harbix::workspace
