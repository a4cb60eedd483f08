// The Windows stop code run for real under wine (scripts/check-windows): standard input
// closing, the named stop event, the job object, the parent watch and the held file.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/child_tie.hpp"
#include "platform/held_file.hpp"
#include "platform/other_process.hpp"
#include "platform/parent_watch.hpp"
#include "platform/process_id.hpp"
#include "platform/signals.hpp"

namespace {

// The program starts itself again in other modes to get its child processes, so it needs its own
// full path.
std::wstring self() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// Starts this program with args; stdin from a pipe we keep (write end out) or NUL.
HANDLE start(const std::wstring& args, HANDLE* stdin_write) {
  // The child can use the pipe or NUL as its input only if the handle is inheritable.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  if (stdin_write != nullptr) {
    CreatePipe(&read_end, stdin_write, &inherit, 0);
    // The child must not inherit the write end. With a copy of its own it would keep the pipe
    // open, and closing ours would never read as end of input.
    SetHandleInformation(*stdin_write, HANDLE_FLAG_INHERIT, 0);
  } else {
    read_end = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = read_end;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  // CreateProcessW may change the command line in place, so it gets a writable string. The quotes
  // keep a path with spaces in one piece.
  std::wstring line = L"\"" + self() + L"\" " + args;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info)) {
    std::printf("CreateProcess failed %lu\n", GetLastError());
    std::exit(2);
  }
  // The child has its own copy of the read end by now. The process handle is passed on to the
  // caller, who waits on it.
  CloseHandle(read_end);
  CloseHandle(info.hThread);
  return info.hProcess;
}

// A timeout gives 9999, which no mode returns, so a child that hangs fails its check and does not
// block the run.
DWORD exit_code(HANDLE process, DWORD wait_ms) {
  if (WaitForSingleObject(process, wait_ms) != WAIT_OBJECT_0) return 9999;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

int report(const char* what, bool ok) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  return ok ? 0 : 1;
}

// The server's way: wait for any stop request, then leave with 0.
int serve(bool watch_input, long parent) {
  // The wait is prepared before the watches start, so that a stop request raised at once finds it
  // ready.
  platform::prepare_termination_wait();
  if (watch_input) platform::watch_standard_input();
  // A parent of 0 means there is none to watch. Exit code 3 keeps a failed watch apart from a
  // clean stop.
  if (parent > 0 && !platform::watch_parent(parent)) return 3;
  platform::wait_for_termination();
  return 0;
}

}  // namespace

// Without an argument the program runs the checks; with one it plays the child process that a
// check needs.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "input") return serve(true, 0);
  if (mode == "event") return serve(false, 0);
  if (mode == "watch") return serve(false, std::atol(argv[2]));
  if (mode == "sleep") {
    Sleep(INFINITE);
    return 0;
  }
  if (mode == "middle") {  // starts a sleeper tied to its job, then waits to be killed
    HANDLE child = start(L"sleep", nullptr);
    const bool tied = platform::tie_child_to_this_process(GetProcessId(child));
    // The note tells the main process the sleeper's id and whether the tie worked. The temporary
    // stream closes here, so the text is on file before the endless sleep.
    std::ofstream(argv[2]) << GetProcessId(child) << " " << tied;
    Sleep(INFINITE);
  }
  if (mode == "middle-watch") {  // starts a watcher of itself, not in a job
    // The watcher gets this process's id as its parent. As it is in no job here, its own watch has
    // to end it.
    const std::wstring args = L"watch " + std::to_wstring(GetCurrentProcessId());
    HANDLE child = start(args, nullptr);
    std::ofstream(argv[2]) << GetProcessId(child);
    Sleep(INFINITE);
  }

  int failures = 0;
  {
    HANDLE input = nullptr;
    HANDLE child = start(L"input", &input);
    // Gives the child time to reach its wait before the input closes.
    Sleep(300);
    CloseHandle(input);
    failures += report("closing standard input stops it, exit 0", exit_code(child, 3000) == 0);
  }
  {
    // This mode does not watch its input, so the stop has to come from the event.
    HANDLE child = start(L"event", nullptr);
    Sleep(300);
    auto other = platform::OtherProcess::open(GetProcessId(child));
    failures += report("opened by id", other != nullptr);
    if (other) {
      failures += report("start time known", other->start_time().has_value());
      failures += report("runs this program", other->runs(self()));
      failures += report("runs no other program", !other->runs(L"C:\\windows\\system32\\cmd.exe"));
      failures += report("named stop event set", other->ask_to_stop());
      failures += report("stopped on its event, exit 0", exit_code(child, 3000) == 0);
    }
  }
  {
    const std::string note = "middle.txt";
    HANDLE middle = start(L"middle " + std::wstring(note.begin(), note.end()), nullptr);
    Sleep(1000);
    // If the note is not there in time these stay 0, and the checks below fail.
    long sleeper = 0;
    int tied = 0;
    std::ifstream(note) >> sleeper >> tied;
    failures += report("sleeper tied to the job", tied == 1);
    // Opened while the sleeper still runs, so the handle keeps naming that process after it ends.
    // The right to synchronize is enough for waiting.
    HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(sleeper));
    // A terminated process runs no clean-up of its own, so the end of the sleeper must come from
    // the system closing the job.
    TerminateProcess(middle, 1);
    failures +=
        report("job kills the sleeper when its holder dies",
               grandchild != nullptr && WaitForSingleObject(grandchild, 5000) == WAIT_OBJECT_0);
  }
  {
    const std::string note = "middle-watch.txt";
    HANDLE middle = start(L"middle-watch " + std::wstring(note.begin(), note.end()), nullptr);
    Sleep(1000);
    long watcher = 0;
    std::ifstream(note) >> watcher;
    // The query right is needed besides waiting, because the exit code is read: 0 shows that the
    // watcher left by itself and was not killed.
    HANDLE grandchild = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                    static_cast<DWORD>(watcher));
    TerminateProcess(middle, 1);
    failures += report("parent watch stops it when the parent dies, exit 0",
                       grandchild != nullptr && exit_code(grandchild, 5000) == 0);
  }
  {
    const auto file = std::filesystem::path("held.pid");
    auto held = platform::HeldFile::hold(file);
    failures += report("file held", held && held->write("{}") && platform::file_is_held(file));
    // The refusal holds even within the process that already has the file.
    failures += report("second holder refused", !platform::HeldFile::hold(file));
    // Dropping the holder releases the file, which the next check depends on.
    held.reset();
    failures += report("free once let go", !platform::file_is_held(file));
  }
  std::printf("%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
