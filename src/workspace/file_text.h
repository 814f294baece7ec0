#pragma once
// A file's bytes for the editor and viewers live in the editor's engine, which the workspace,
// the transfer window and the VDI pages share; the old names stay for the code that still
// includes this header.

#include "editor/file_text.h"

namespace harbix::workspace {
using editor::decode_file_text;
using editor::encode_file_text;
using editor::file_says_text;
using editor::FileText;
using editor::LineEnding;
using editor::text_for_view;
using editor::TextEncoding;
using editor::TextVerdict;
}  // namespace harbix::workspace
