/*
 * Runs a server program as a child process out of a scratch folder and lets a test configure,
 * watch and end it. A configuration is written first, then start() forks the child and follows its
 * log until it reports listening, moving to another port if the chosen one was taken. A positive
 * pid_ means a child that has not been reaped, and the methods that reap it reset pid_ to -1. Log,
 * key and configuration are read back from the same folder, which the destructor removes.
 */
#include "server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sandbox.hpp"
#include "server/core/session.hpp"
#include "settings/config_codec.hpp"
#include "settings/server_config.hpp"

namespace fs = std::filesystem;

namespace testing_support {

ServerProcess::ServerProcess()
    : dir_(make_temp_dir("celvara-test")), files_(dir_.string() + "-archivos") {
  fs::create_directory(files_);
  binary_ = dir_ / "celvara";
  // Another build of the server may stand in for the one built beside the suite (the
  // Windows executable under wine, through a launcher script).
  const char* other = std::getenv("CELVARA_SERVER_BINARY");
  const fs::path program =
      other != nullptr && *other != '\0' ? fs::path(other) : fs::path(CELVARA_BINARY);
  std::error_code ec;
  // A hard link avoids copying the program but cannot cross file systems, so any failure falls
  // back to a copy.
  fs::create_hard_link(program, binary_, ec);
  if (ec) fs::copy_file(program, binary_);
  port_ = free_port();
}

ServerProcess::~ServerProcess() {
  // The child must be gone before its folders are, or it could still write into them during the
  // removal.
  stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
  fs::remove_all(files_, ec);
}

void ServerProcess::write_config(nlohmann::ordered_json document) {
  if (!document.contains("port")) document["port"] = port_;
  // write_raw_config clears document_, so the copy is stored only afterwards; in the other order
  // take_new_port would find nothing to change.
  write_raw_config(settings::encrypt_data(document));
  document_ = std::move(document);
}

void ServerProcess::write_raw_config(const std::string& content) {
  std::ofstream(config_file_.empty() ? dir_ / "config.json" : config_file_, std::ios::binary)
      << content;
  // Raw content has no document whose port could be changed, so start() will not retry it on
  // another port.
  document_.reset();
}

bool ServerProcess::take_new_port() {
  if (!document_) return false;
  nlohmann::ordered_json& port = (*document_)["port"];
  // Only our own pick moves, in the form the test stored it (a number or its digits).
  const std::string ours = std::to_string(port_);
  // With port_ 12345, a stored 12345 or "12345" is replaced in the same form, while a port the
  // test chose itself, say 8080, is left alone and ends the retries.
  if (port.is_number_integer() && port.get<long long>() == port_) {
    port_ = free_port();
    port = port_;
  } else if (port.is_string() && port.get<std::string>() == ours) {
    port_ = free_port();
    port = std::to_string(port_);
  } else {
    return false;
  }
  nlohmann::ordered_json document = std::move(*document_);
  write_config(std::move(document));
  return true;
}

bool ServerProcess::launch() {
  fs::path log = dir_ / "server.log";
  pid_ = ::fork();
  if (pid_ == 0) {
    // Appending keeps the output of earlier launches. If exec fails, _exit leaves without running
    // the test process's exit handlers or flushing its copied buffers, and the parent sees status
    // 127.
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execl(binary_.c_str(), binary_.c_str(), "--run-server", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid_ > 0;
}

ServerProcess::Launch ServerProcess::wait_until_listening(std::size_t log_start) {
  // Its own word, not a connection: whoever took the port would answer that too.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // The state is taken before the log is read: once the child is found dead its output is
    // complete, so an "Address already in use" written just before the exit is not missed.
    const bool alive = running();
    const std::string said = output().substr(std::min(log_start, output().size()));
    if (alive && said.find("Servidor escuchando en") != std::string::npos) return Launch::listening;
    if (!alive) {
      return said.find("Address already in use") != std::string::npos ? Launch::port_taken
                                                                      : Launch::failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // On a timeout the child is still running and pid_ still set, so stop() or the destructor ends
  // it.
  return Launch::failed;
}

bool ServerProcess::start() {
  constexpr int PORT_ATTEMPTS = 5;
  for (int attempt = 0; attempt < PORT_ATTEMPTS; ++attempt) {
    // The log grows across launches. If the first attempt left 300 bytes, the second is judged
    // from byte 300 on, and the old bind error does not count again.
    const std::size_t log_start = output().size();
    if (!launch()) return false;
    switch (wait_until_listening(log_start)) {
      case Launch::listening:
        return true;
      case Launch::failed:
        return false;
      case Launch::port_taken:
        if (!take_new_port()) return false;
        break;
    }
  }
  return false;
}

int ServerProcess::run_to_exit(int timeout_seconds) {
  if (!launch()) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // An exit code is returned as it is; a death by signal is shifted as shells do, so SIGKILL,
      // 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill();
  return -1;
}

bool ServerProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    // This waitpid has reaped the child, so its number may be reused; forgetting it keeps a later
    // stop() or kill() from signalling an unrelated process.
    pid_ = -1;
    return false;
  }
  return true;
}

// Waits without a time limit for the child to finish after SIGTERM; kill() is the way to end one
// that does not react.
void ServerProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void ServerProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

namespace {
long status_field_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The colon makes the whole field name match. stol skips the padding and stops at the unit, so
  // "VmRSS:   5120 kB" gives 5120.
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}
}  // namespace

long ServerProcess::resident_kib() const {
  return status_field_kib(pid_, "VmRSS");
}
long ServerProcess::peak_resident_kib() const {
  return status_field_kib(pid_, "VmHWM");
}

std::string ServerProcess::output() const {
  return read_file("server.log");
}

// Uses port_ as it is now, so ask for a client after start(), which may have changed the port.
httplib::Client ServerProcess::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_connection_timeout(5);
  c.set_read_timeout(30);
  return c;
}

std::string ServerProcess::read_file(const fs::path& relative) const {
  std::ifstream in(dir_ / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ServerProcess::settled_log() const {
  using namespace std::chrono_literals;
  // The writer gathers entries for a moment before each rewrite, an archive's entry is
  // queued only once its last byte is out, and a rewrite's flush to disk can stall for
  // a second on a busy machine: the file must stay the same over two looks in a row
  // with no rewrite's temporary beside it.
  auto rewriting = [this] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_, ec))
      if (entry.path().filename().string().starts_with(".security_log.json.tmp-")) return true;
    return false;
  };
  std::string last = read_file("security_log.json");
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  for (int quiet = 0; quiet < 2 && std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(300ms);
    std::string now = read_file("security_log.json");
    // One differing look or a temporary file sets the count back to 0, so the earliest return
    // comes after two sleeps, 600 ms. After ten seconds the latest text is returned even if it is
    // still changing.
    quiet = now == last && !rewriting() ? quiet + 1 : 0;
    last = std::move(now);
  }
  return last;
}

std::string ServerProcess::signed_cookie(const nlohmann::json& payload) const {
  // The key is read anew on each call, and read_file gives an empty string for a missing file, so
  // secret.key has to exist by then.
  server::SessionCodec codec(read_file("secret.key"));
  return std::string(server::SESSION_COOKIE) + "=" + codec.encode(server::Session(payload));
}

std::string ServerProcess::signed_in_cookie(const std::string& username) const {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Tied to the user's password as config.json holds it now, as a sign-in would be.
  std::string password;
  // The first non-empty password under this name is used; for an unknown user it stays empty and
  // the tag is made from that.
  const auto config = settings::load_server_config(dir_ / "config.json");
  if (config.contains("users") && config["users"].is_array())
    for (const auto& user : config["users"])
      if (user.is_object() && user.value("username", "") == username && password.empty())
        password = user.value("password", "");
  server::SessionCodec codec(read_file("secret.key"));
  return signed_cookie({{"logged_in", true},
                        {"username", username},
                        {"session_id", "00000000-0000-4000-8000-000000000000"},
                        {"_expires", now + server::SESSION_LIFETIME_SECONDS},
                        {server::ACCOUNT_KEY, codec.account_tag(username, password)}});
}

}  // namespace testing_support
