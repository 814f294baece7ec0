#include <windows.h>
#include <shellapi.h>

#include "platform/process.h"
#include "platform/wide_win.h"

namespace harbix::platform {
namespace {

// One argument quoted the way CommandLineToArgvW reads it back.
std::wstring quote(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

ProgramResult run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  ProgramResult result;
  if (argv.empty()) return result;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return result;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  std::wstring cmd;
  for (const auto& a : argv) cmd += (cmd.empty() ? L"" : L" ") + quote(to_wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdInput = si.hStdError = nullptr;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  CloseHandle(write_end);
  if (!ok) {
    CloseHandle(read_end);
    return result;
  }
  auto deadline = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  char buf[4096];
  while (GetTickCount64() < deadline) {
    DWORD avail = 0;
    if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &avail, nullptr)) break;
    if (avail == 0) {
      if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0 &&
          (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &avail, nullptr) || avail == 0))
        break;
      continue;
    }
    DWORD got = 0;
    if (!ReadFile(read_end, buf, sizeof buf, &got, nullptr) || got == 0) break;
    result.output.append(buf, got);
  }
  // The pipe breaks while the program is still ending: wait for its end within the limit.
  ULONGLONG now = GetTickCount64();
  DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
  if (WaitForSingleObject(pi.hProcess, left) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    result.timed_out = true;
  } else {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result.exit_code = static_cast<int>(code);
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(read_end);
  return result;
}

bool open_url(const std::string& url) {
  return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

// SetThreadDescription needs Windows 10 1607 and newer SDK headers than the ones supported here.
void name_this_thread(const char*) {}

std::vector<void*> stack_frames(int) { return {}; }

void print_stack(int) {}

}  // namespace harbix::platform
