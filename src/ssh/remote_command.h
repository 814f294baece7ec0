#pragma once
// The one way the program runs a command on a host and collects its result: standard
// output, error output and exit status, under a deadline and an output cap, cancellable.
// Runs on the calling (worker) thread; any number may run at once on one connection.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>

namespace harbix::ssh {

class Transport;

struct CommandOptions {
  // Deadline for the whole command; unset: the configured connection timeout (10 s when unset).
  std::optional<std::chrono::milliseconds> timeout;
  std::size_t max_output = 16u << 20;  // standard output kept in memory
  std::stop_token stop;                // a requested stop ends the command
  bool pty = false;                    // on a pseudo-terminal (its output then joins stderr)
};

struct CommandResult {
  std::string out;
  std::string err;                 // the first 64 KiB of error output
  std::optional<int> exit_status;  // unset when the command was ended or sent none
  bool timed_out = false;          // ended at the deadline
  bool truncated = false;          // output beyond max_output: the command was ended there
  bool cancelled = false;          // ended by the stop token
  bool ok() const { return exit_status == 0 && !timed_out && !truncated && !cancelled; }
};

// Runs `command` on a new channel of `transport`. A command that is ended (deadline, cap,
// stop) gets SIGKILL and its channel is closed. Throws ssh::Error only when the channel cannot
// be opened or the connection fails; everything about the command itself is in the result.
CommandResult run_command(Transport& transport, const std::string& command, const CommandOptions& options = {});

}  // namespace harbix::ssh
