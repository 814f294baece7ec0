#pragma once
// The folder walks of drops live in the remote-files engine, below workspace and transfer, which both
// use them; the old names stay for the code that still includes this header.

#include "remote/folder_walk.h"

namespace harbix::transfer {
using remote::FileJob;
using remote::RemoteDirMaker;
using remote::expand_upload;
using remote::expand_download;
using remote::download_job;
using remote::WalkEntry;
using remote::walk_dropped;
}  // namespace harbix::transfer
