#pragma once
// The editor and viewer windows live in editor/ui, shared by the workspace, the transfer window,
// the VDI pages and the error-log window; the old names stay for the code that still includes
// this header.

#include "editor/ui/file_viewer.h"

namespace harbix::workspace::ui {
using editor::ui::file_viewer;
}  // namespace harbix::workspace::ui
