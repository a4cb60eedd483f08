// What the server keeps about sign-ins and sessions, and the bounds on it: failed
// sign-ins per address and name, and the sessions signed out before their time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "sandbox.hpp"
#include "server/core/login_lockout.hpp"
#include "server/core/signed_out.hpp"

namespace {

constexpr double T0 = 1750000000;

TEST(LoginLockout, GuessesAtNamesPastTheKeptOnesStillCount) {
  server::LoginLockout lockout;
  // One address, one guess at each of many names, one right sign-in of a name guessed
  // after the kept ones: those guesses are nobody's to clear.
  const std::string address = "10.1.1.1";
  for (std::size_t n = 0; n < server::MAX_NAMES_PER_ADDRESS; ++n) {
    auto attempt = lockout.begin(address, "a" + std::to_string(n), T0 + 1000 * n);
    ASSERT_FALSE(attempt.refused) << n;
    lockout.failed(address, attempt, T0 + 1000 * n);
  }
  const double later = T0 + 1000 * server::MAX_NAMES_PER_ADDRESS;
  auto extra = lockout.begin(address, "otra", later);
  ASSERT_FALSE(extra.refused);
  lockout.succeeded(address, extra, later);
  // Still past the limit: the next failure locks at once.
  auto next = lockout.begin(address, "a0", later + 1);
  ASSERT_FALSE(next.refused);
  EXPECT_GE(lockout.failed(address, next, later + 1), server::MAX_ATTEMPTS);
  EXPECT_TRUE(lockout.seconds_locked(address, later + 2));
}

TEST(SignedOutSessions, AreKeptAcrossARestartUntilTheyExpire) {
  testing_support::TempDir dir;
  const auto file = dir / server::SIGNED_OUT_FILE;
  {
    server::SignedOutSessions signed_out(file);
    signed_out.add("11111111-1111-4111-8111-111111111111", 2000, 1000);
    signed_out.add("ya-caducada", 900, 1000);  // over already: nothing to keep
  }
  server::SignedOutSessions again(file);
  EXPECT_TRUE(again.contains("11111111-1111-4111-8111-111111111111", 2000));
  EXPECT_FALSE(again.contains("22222222-2222-4222-8222-222222222222", 2000));
  EXPECT_EQ(platform::read_file(file)->find("ya-caducada"), std::string::npos);
}

// A user with an account can sign in and out as often as they like: the file stays
// small, and what it can no longer name one by one ends together, never revives.
TEST(SignedOutSessions, PastTheBoundTheOldestEndTogether) {
  // Every sign-out flushes the file to disk; memory spares the test a thousand waits.
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? "/dev/shm"
                                         : std::filesystem::temp_directory_path();
  const std::filesystem::path dir = base / ("celvara-signed-out-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / server::SIGNED_OUT_FILE;
  server::SignedOutSessions signed_out(file);
  const std::int64_t now = 1000;
  const std::size_t count = server::MAX_SIGNED_OUT + 500;
  for (std::size_t i = 0; i < count; ++i)
    signed_out.add("sesion-" + std::to_string(i), now + 10 + static_cast<std::int64_t>(i), now);
  for (std::size_t i = 0; i < count; ++i)
    EXPECT_TRUE(
        signed_out.contains("sesion-" + std::to_string(i), now + 10 + static_cast<std::int64_t>(i)))
        << i;
  // A session never signed out that expires after the ones dropped one by one holds.
  EXPECT_FALSE(signed_out.contains("otra", now + 10 + static_cast<std::int64_t>(count)));
  const auto text = platform::read_file(file);
  ASSERT_TRUE(text);
  EXPECT_LT(text->size(), server::MAX_SIGNED_OUT * 64);
  server::SignedOutSessions again(file);
  EXPECT_TRUE(again.contains("sesion-0", now + 10));
  std::filesystem::remove_all(dir);
}

}  // namespace
