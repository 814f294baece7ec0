#pragma once
// The folder walk guard live in the remote-files engine, below workspace and transfer, which both
// use them; the old names stay for the code that still includes this header.

#include "remote/walk_guard.h"

namespace harbix::workspace {
using remote::kLoopNote;
using remote::kWalkLimit;
using remote::limit_note;
using remote::WalkGuard;
using remote::WalkNote;
}  // namespace harbix::workspace
