// Child processes on Windows: CreateProcessW with a command line the C runtime reads
// back as the argument vector, no console window, and only the handles we pick inherited.
#include "platform/windows/win32.hpp"

#include <algorithm>

#include "platform/command_line.hpp"
#include "platform/process.hpp"

namespace platform {
namespace {

class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_ = nullptr;
};

DWORD wait_ms(std::chrono::milliseconds left) {
  const auto count = std::clamp<long long>(left.count(), 0, INFINITE - 1);
  return static_cast<DWORD>(count);
}

// Appends what the pipe holds now; false at its end or on an error.
bool read_available(HANDLE pipe, std::string& output, std::size_t max_output) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) {
      return false;
    }
    const std::size_t room = max_output - std::min(max_output, output.size());
    output.append(buffer, std::min<std::size_t>(room, got));
  }
}

// The child gets the null device for its standard streams (stdout on out_write when
// given), and those handles alone: the panel's other inheritable handles stay with it.
bool start(const std::string& program, const std::vector<std::string>& args, HANDLE out_write,
           PROCESS_INFORMATION& process) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null_device;
  null_device.reset(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                                nullptr));
  if (!null_device.valid()) return false;
  std::vector<HANDLE> inherited{null_device.get()};
  if (out_write != nullptr) inherited.push_back(out_write);

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return false;
  const bool listed =
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                inherited.size() * sizeof(HANDLE), nullptr, nullptr) != 0;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device.get();
  startup.StartupInfo.hStdOutput = out_write != nullptr ? out_write : null_device.get();
  startup.StartupInfo.hStdError = null_device.get();
  startup.lpAttributeList = attributes;
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::wstring command_line = utf8_to_wide(windows_command_line(program, args));
  const bool started =
      listed && CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                               &startup.StartupInfo, &process) != 0;
  DeleteProcThreadAttributeList(attributes);
  return started;
}

}  // namespace

bool terminate_process(std::int64_t pid) {
  if (pid <= 0) return false;
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const bool ok = TerminateProcess(process, 1) != 0;
  CloseHandle(process);
  return ok;
}

std::optional<HiddenRun> run_hidden_output(const std::string& program,
                                           const std::vector<std::string>& args,
                                           std::chrono::milliseconds timeout,
                                           std::size_t max_output) {
  Handle out_read;
  Handle out_write;
  if (max_output > 0) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(out_read.out(), out_write.out(), &inheritable, 0)) return std::nullopt;
    SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  }
  PROCESS_INFORMATION info{};
  if (!start(program, args, out_write.get(), info)) return std::nullopt;
  Handle process;
  process.reset(info.hProcess);
  CloseHandle(info.hThread);
  out_write.reset();  // the pipe ends when the child closes its end

  HiddenRun run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ended = false;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Without a pipe to empty, one wait covers the whole time.
    const DWORD slice = out_read.valid() ? std::min<DWORD>(wait_ms(left), 25) : wait_ms(left);
    const DWORD waited = WaitForSingleObject(process.get(), slice);
    if (out_read.valid() && !read_available(out_read.get(), run.output, max_output)) {
      out_read.reset();
    }
    if (waited == WAIT_OBJECT_0) {
      ended = true;
      break;
    }
    if (waited != WAIT_TIMEOUT || left.count() <= 0) break;
  }
  if (!ended) {
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 5000);  // termination is asynchronous
    return run;
  }
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code)) run.status = static_cast<int>(code);
  return run;
}

}  // namespace platform
