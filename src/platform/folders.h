#pragma once
// The user's special folders and the program's own data folder: the one place where
// Windows (registry values of the shell folders) and Linux (XDG user folders) differ.

#include <filesystem>
#include <string>

namespace harbix::platform {

// Each returns the folder as the system stores it; on Linux a missing XDG entry falls
// back to the usual folder under the home directory. Throws std::runtime_error when the
// system has no such folder recorded (Windows: the registry value is missing).
std::string desktop_folder();
std::string documents_folder();
std::string downloads_folder();

// Where the program keeps per-user private state (the credential key file):
// $HARBIX_DATA_DIR when set, else $XDG_DATA_HOME/harbix (~/.local/share/harbix) on Linux,
// %LOCALAPPDATA%\Harbix on Windows. Not created here.
std::filesystem::path data_folder();

// The folder holding the running program's executable; empty when the system cannot tell.
std::filesystem::path program_folder();

// Writes `bytes` to `file` so that only the current user can read it, failing if the file
// already exists (so two processes racing to create it cannot both win).
// Returns false when the file existed; throws std::system_error on other failures.
bool create_private_file(const std::filesystem::path& file, const std::string& bytes);

}  // namespace harbix::platform
