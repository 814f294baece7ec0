#pragma once
// Running an external program without a shell: the arguments reach it exactly as given,
// so no text in them can change what runs.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace harbix::platform {

struct ProgramResult {
  int exit_code = -1;        // -1 when the program could not be started or was stopped
  std::string output;        // what it wrote to standard output (standard error is discarded)
  bool timed_out = false;
};

// Runs argv[0] (looked up in PATH) with the remaining arguments, collects its standard output,
// and stops it when `limit` passes. Never throws for a missing program: exit_code stays -1.
ProgramResult run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Opens a URL with the system's default browser; false when that could not be started.
bool open_url(const std::string& url);

// Names the calling thread for the system's tools (`top -H`, /proc/<pid>/task/*/comm; at most
// 15 bytes on Linux). Nothing where the system has no such name.
void name_this_thread(const char* name);

// The return addresses of the calling thread's frames, innermost first, at most `max` (none
// where the system cannot tell).
std::vector<void*> stack_frames(int max);
// The calling thread's frames on standard error, one a line, with function names where the
// binary exports them.
void print_stack(int max);

}  // namespace harbix::platform
