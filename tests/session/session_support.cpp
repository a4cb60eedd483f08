/*
 * Starts real processes for the session tests, watches them through /proc and cleans up after
 * them. A global environment first moves the test program into its own network namespace, which
 * each child inherits. Install prepares the folder and settings, spawn or XServer starts a
 * program, and Process reaps it and remembers its status. Processes that are not our children
 * cannot be reaped here, so running, children_of and Leftover go by /proc instead.
 */
#include "session_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sandbox.hpp"
#include "settings/config_codec.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace session_test {
namespace {

// Everything this suite starts lives in a network of its own that has only the loopback
// interface, so the real panel's update check and router look-ups reach nothing outside
// this machine, whatever its settings say.
class LoopbackOnly : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0)
        << "a network namespace of our own needs root: " << std::strerror(errno);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // A new namespace starts with its loopback interface down. The flags are read first so that
    // setting IFF_UP keeps the others.
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    ASSERT_EQ(::ioctl(fd, SIOCGIFFLAGS, &request), 0);
    request.ifr_flags |= IFF_UP;
    ASSERT_EQ(::ioctl(fd, SIOCSIFFLAGS, &request), 0);
    ::close(fd);
  }
};

// Registered during static initialization, before the tests run; GoogleTest takes ownership of the
// object and deletes it.
[[maybe_unused]] ::testing::Environment* const LOOPBACK_ONLY =
    ::testing::AddGlobalTestEnvironment(new LoopbackOnly);

}  // namespace

Install::Install() : dir_(testing_support::make_temp_dir("celvara-session")) {
  fs::permissions(dir_, fs::perms::owner_all);
  std::error_code ec;
  // A hard link fails across file systems, hence the copy. A symbolic link would not do:
  // /proc/<pid>/exe would lead to the build folder instead of this one.
  fs::create_hard_link(CELVARA_BINARY, binary(), ec);
  if (ec) fs::copy_file(CELVARA_BINARY, binary());
  fs::create_directories(dir_ / "home");
  fs::create_directories(dir_ / "runtime");
  fs::permissions(dir_ / "runtime", fs::perms::owner_all);
  port_ = free_port();
}

Install::~Install() {
  std::error_code ec;
  // The error_code form does not throw on a file system error, which in a destructor would end the
  // test program.
  fs::remove_all(dir_, ec);
}

void Install::write_config(nlohmann::ordered_json document) {
  if (!document.contains("port")) document["port"] = port_;
  std::ofstream(dir_ / "config.json", std::ios::binary) << settings::encrypt_data(document);
}

std::optional<nlohmann::ordered_json> Install::read_config() const {
  return settings::read_settings_file(dir_ / "config.json");
}

std::string Install::read_file(const std::string& name) const {
  // A file that does not exist reads as empty text, so tests can poll a log before it is created.
  std::ifstream in(dir_ / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Process::~Process() {
  // Once a status is stored the process has been reaped and its id may belong to another, so it
  // must not be signalled. The wait after the kill removes the zombie.
  if (pid > 0 && !status_) {
    ::kill(pid, SIGKILL);
    wait(5);
  }
}

bool Process::alive() const {
  return pid > 0 && !status_ && running(pid);
}

std::optional<int> Process::wait(int seconds) {
  // A child can be reaped only once, so later calls return the stored status.
  if (status_ || pid <= 0) return status_;
  eventually(
      [this] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        // Exit code 0 stays 0, while death by SIGKILL, signal 9, gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      seconds);
  return status_;
}

Leftover::~Leftover() {
  std::error_code ec;
  const auto exe = fs::path("/proc") / std::to_string(pid) / "exe";
  // The id may have been reused since the test noted it, so the running executable must be the
  // same file as ours. A failed comparison counts as different and nothing is killed.
  if (pid > 0 && running(pid) && fs::equivalent(exe, binary, ec)) ::kill(pid, SIGKILL);
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const fs::path& log, int stdin_fd) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    // Inherited variables named in env are dropped here and added below only if they have a value,
    // so {"NO_PROXY", ""} removes it.
    if (!env.contains(variable.substr(0, variable.find('=')))) variables.push_back(variable);
  }
  for (const auto& [name, value] : env) {
    if (!value.empty()) variables.push_back(name + "=" + value);
  }
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  // These pointers refer into the strings of variables, which must not change from here to the
  // exec. All of it is built before the fork, leaving the child only system calls to make.
  for (const auto& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Appending lets a second process started with the same log add to it instead of overwriting
    // it.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The caller's descriptor may be close-on-exec; the copy that dup2 makes at 0 is not, so it
    // survives the exec.
    const int in = stdin_fd >= 0 ? stdin_fd : ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  // A program that could not be executed still yields a valid id here; it shows later as exit
  // status 127.
  return pid;
}

XServer::XServer() {
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe");
  const std::string fd = std::to_string(ready[1]);
  process_.pid = ::fork();
  if (process_.pid == 0) {
    ::close(ready[0]);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // -displayfd picks a free display and writes its number once it accepts clients.
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
             "1024x768x24", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  std::string number;
  pollfd readable{ready[0], POLLIN, 0};
  // Our copy of the write end is closed by now, so if Xvfb dies the read returns 0 and ends the
  // loop. The 20 s limit applies to each byte, and "99" with a newline becomes display ":99".
  while (::poll(&readable, 1, 20000) > 0) {
    char c = 0;
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(ready[0]);
  // On this throw process_ is already constructed, so its destructor still ends the child.
  if (number.empty())
    throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
  display_ = ":" + number;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  // The kernel lists children by the thread that started them, so all threads are gathered. If the
  // process is gone, the error leaves the loop empty.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    pid_t child = 0;
    while (in >> child) children.push_back(child);
  }
  return children;
}

namespace {

// Fields of /proc/<pid>/stat after the command name.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  // The command name may itself hold spaces and parentheses, so the last one counts: "12 (a) b) S
  // 1" gives "S", the state, and "1", the parent.
  const auto end = stat.rfind(')');
  if (end == std::string::npos) return fields;
  std::istringstream rest(stat.substr(end + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

}  // namespace

bool running(pid_t pid) {
  const auto fields = stat_fields(pid);
  return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

pid_t parent_of(pid_t pid) {
  const auto fields = stat_fields(pid);
  return fields.size() > 1 ? static_cast<pid_t>(std::stol(fields[1])) : -1;
}

bool port_free(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Lets the bind succeed despite old connections in TIME_WAIT; a socket still listening on the
  // port makes it fail all the same.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool free =
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return free;
}

}  // namespace session_test
