#pragma once
// The folder walks of drops live in the remote-files engine, below workspace and transfer, which both
// use them; the old names stay for the code that still includes this header.

#include "remote/folder_walk.h"

namespace harbix::transfer {
using remote::download_job;
using remote::expand_download;
using remote::expand_upload;
using remote::FileJob;
using remote::RemoteDirMaker;
using remote::walk_dropped;
using remote::WalkEntry;
}  // namespace harbix::transfer
