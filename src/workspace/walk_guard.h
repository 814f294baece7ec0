#pragma once
// The folder walk guard live in the remote-files engine, below workspace and transfer, which both
// use them; the old names stay for the code that still includes this header.

#include "remote/walk_guard.h"

namespace harbix::workspace {
using remote::kWalkLimit;
using remote::WalkNote;
using remote::WalkGuard;
using remote::kLoopNote;
using remote::limit_note;
}  // namespace harbix::workspace
