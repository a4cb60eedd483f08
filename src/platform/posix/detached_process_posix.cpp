// Detached children on POSIX: posix_spawnp in a new session, reaped by a thread of its
// own so a panel that goes on running (a refused hand-off, a test) keeps no zombie.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <thread>

#include "platform/detached_process.hpp"
#include "platform/spawn_arguments.hpp"

extern char** environ;

namespace platform {

bool start_detached(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // A blocked mask and ignored signals would survive the exec, so the child starts with nothing
  // blocked and every signal at its default.
  sigset_t no_signals;
  sigset_t all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  // The chain stops at the first step that fails, and then nothing is spawned. In the child, 0 to
  // 2 become /dev/null and everything from 3 up is closed, so it keeps none of our files or
  // sockets open.
  bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
               posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                   POSIX_SPAWN_SETSID) == 0 &&
               posix_spawnattr_setsigmask(&attr, &no_signals) == 0 &&
               posix_spawnattr_setsigdefault(&attr, &all_signals) == 0;

  std::vector<char*> argv = spawn_arguments(program, args);

  pid_t pid = -1;
  if (ready) {
    // Returns an error number instead of setting errno, hence the comparison with 0.
    ready = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ) == 0;
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (!ready) return false;
  // Takes pid by value, since start_detached returns long before the child ends; only an
  // interrupted wait is repeated.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace platform
