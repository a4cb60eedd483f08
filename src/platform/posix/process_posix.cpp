// Child processes on POSIX. posix_spawnp rather than fork: nothing of ours runs in the
// child, and glibc reports a failed exec (a missing program) as the call's error.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/process.hpp"
#include "platform/spawn_arguments.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// stdin and stderr on the null device, stdout there too or on out_fd; every other
// descriptor closed; default signal dispositions and an empty mask (the server ignores
// SIGPIPE and blocks SIGTERM, which a child must not inherit); a process group of its own.
std::optional<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                           int out_fd) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  sigset_t no_signals;
  sigset_t all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  bool ready =
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
      (out_fd >= 0
           ? posix_spawn_file_actions_adddup2(&actions, out_fd, 1) == 0
           : posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0) &&
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
      posix_spawnattr_setflags(
          &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0 &&
      posix_spawnattr_setsigmask(&attr, &no_signals) == 0 &&
      posix_spawnattr_setsigdefault(&attr, &all_signals) == 0 &&
      posix_spawnattr_setpgroup(&attr, 0) == 0;

  std::vector<char*> argv = spawn_arguments(program, args);

  pid_t pid = -1;
  if (ready) {
    ready = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ) == 0;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (!ready) return std::nullopt;
  return pid;
}

int exit_status(int status) {
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Appends what the pipe holds now; false at its end or on an error.
bool read_available(int fd, std::string& output, std::size_t max_output) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      const std::size_t room = max_output - std::min(max_output, output.size());
      output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && errno == EAGAIN;
  }
}

}  // namespace

bool terminate_process(std::int64_t pid) {
  if (pid <= 0) return false;  // never a process group
  return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

std::optional<HiddenRun> run_hidden_output(const std::string& program,
                                           const std::vector<std::string>& args,
                                           std::chrono::milliseconds timeout,
                                           std::size_t max_output) {
  UniqueFd out_read;
  UniqueFd out_write;
  if (max_output > 0) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    out_read.reset(ends[0]);
    out_write.reset(ends[1]);
    if (out_write.get() < 3) {
      // Started with a standard stream closed: the child's own redirections would land on it.
      out_write.reset(::fcntl(ends[1], F_DUPFD_CLOEXEC, 3));
      if (out_write.get() < 0) return std::nullopt;
    }
    ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
  }
  const std::optional<pid_t> pid = spawn(program, args, out_write.get());
  if (!pid) return std::nullopt;
  out_write.reset();  // the pipe ends when the child and whatever it started close it

  HiddenRun run;
  const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    // Only our own child is waited for: the panel has children of its own.
    int status = 0;
    const pid_t ended = ::waitpid(*pid, &status, WNOHANG);
    if (ended == *pid) {
      // What it wrote is in the pipe; a grandchild holding the pipe open is not waited for.
      if (out_read.get() >= 0) read_available(out_read.get(), run.output, max_output);
      run.status = exit_status(status);
      return run;
    }
    // Reaped without us (SIGCHLD ignored does that): it ran, but left no status.
    if (ended < 0 && errno != EINTR) return run;
    const auto now = Clock::now();
    if (now >= deadline) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd readable{out_read.get(), POLLIN, 0};
    ::poll(&readable, out_read.get() >= 0 ? 1 : 0, static_cast<int>(std::min(pause, left).count()));
    if (out_read.get() >= 0 && readable.revents != 0 &&
        !read_available(out_read.get(), run.output, max_output)) {
      out_read.reset();
    }
    pause = std::min(pause * 2, std::chrono::milliseconds(25));
  }

  ::kill(-*pid, SIGKILL);  // the whole group: a stuck script's own children too
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

}  // namespace platform
