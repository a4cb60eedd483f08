// Telling a live process's files and ids from those of a process that is gone, and
// stopping a process we did not start without ever reaching another one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/error_kind.hpp"
#include "platform/held_file.hpp"
#include "platform/other_process.hpp"
#include "platform/paths.hpp"
#include "platform/process_id.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
  TempDir() { fs::create_directory(path); }
  ~TempDir() { fs::remove_all(path); }
  fs::path path = fs::temp_directory_path() / ("celvara-held-" + std::to_string(::getpid()));
};

// A child that sleeps until signalled; `ignore_term` makes it ignore SIGTERM.
pid_t sleeper(bool ignore_term = false) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (ignore_term) ::signal(SIGTERM, SIG_IGN);
    for (;;) ::pause();
  }
  return pid;
}

TEST(HeldFile, HeldOnlyWhileItsHolderLives) {
  TempDir dir;
  const fs::path file = dir.path / "server.pid";
  EXPECT_FALSE(platform::file_is_held(file));  // no file at all
  {
    auto held = platform::HeldFile::hold(file);
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->write("primero, más largo"));
    ASSERT_TRUE(held->write("segundo"));
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "segundo");
    EXPECT_TRUE(platform::file_is_held(file));
    EXPECT_FALSE(platform::HeldFile::hold(file));  // one holder at a time
  }
  EXPECT_TRUE(fs::exists(file));  // left as a killed holder leaves it
  EXPECT_FALSE(platform::file_is_held(file));

  // A holder that dies without a word lets go all the same.
  const pid_t child = ::fork();
  if (child == 0) {
    auto held = platform::HeldFile::hold(file);
    ::_exit(held ? (::pause(), 0) : 1);
  }
  for (int i = 0; i < 500 && !platform::file_is_held(file); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(platform::file_is_held(file));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(platform::file_is_held(file));

  auto last = platform::HeldFile::hold(file);
  ASSERT_TRUE(last);
  last->remove();
  EXPECT_FALSE(fs::exists(file));
}

TEST(OtherProcess, KnowsItsStartAndProgram) {
  const auto own = platform::process_start_time(platform::current_process_id());
  ASSERT_TRUE(own);
  auto self = platform::OtherProcess::open(platform::current_process_id());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->start_time(), own);
  EXPECT_TRUE(self->runs("/proc/self/exe"));
  EXPECT_FALSE(self->runs("/bin/sh"));
  EXPECT_FALSE(self->has_ended());

  const pid_t child = sleeper();
  auto other = platform::OtherProcess::open(child);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->start_time());
  EXPECT_GE(*other->start_time(), *own);  // started after us
  EXPECT_TRUE(other->kill());
  EXPECT_TRUE(other->wait_for_exit(5s));
  EXPECT_FALSE(other->start_time());  // a zombie has no start to match a record any more
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(platform::process_start_time(child));
  EXPECT_FALSE(platform::OtherProcess::open(child));
  for (const std::int64_t bad : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40}) {
    EXPECT_FALSE(platform::OtherProcess::open(bad)) << bad;
    EXPECT_FALSE(platform::process_start_time(bad)) << bad;
  }
}

TEST(OtherProcess, StopsStepByStep) {
  struct Case {
    bool ignores_term;
    bool ended_on_request;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    const pid_t child = sleeper(c.ignores_term);
    std::this_thread::sleep_for(50ms);  // its handler in place
    auto other = platform::OtherProcess::open(child);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->ask_to_stop());
    EXPECT_EQ(other->wait_for_exit(c.ended_on_request ? 5s : 300ms), c.ended_on_request);
    if (!c.ended_on_request) {
      EXPECT_TRUE(other->kill());
      EXPECT_TRUE(other->wait_for_exit(5s));
    }
    ::waitpid(child, nullptr, 0);
  }
}

TEST(ErrorKind, CommonSystemErrors) {
  using platform::ErrorKind;
  struct Case {
    std::errc error;
    ErrorKind kind;
  };
  for (const Case c : {Case{std::errc::address_in_use, ErrorKind::address_in_use},
                       Case{std::errc::permission_denied, ErrorKind::permission_denied},
                       Case{std::errc::operation_not_permitted, ErrorKind::permission_denied},
                       Case{std::errc::no_space_on_device, ErrorKind::disk_full},
                       Case{std::errc::no_such_file_or_directory, ErrorKind::other}}) {
    EXPECT_EQ(platform::error_kind(std::make_error_code(c.error)), c.kind);
    EXPECT_EQ(
        platform::error_kind(std::error_code(static_cast<int>(c.error), std::system_category())),
        c.kind);
  }
}

}  // namespace
