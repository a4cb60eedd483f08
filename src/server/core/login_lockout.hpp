#pragma once
// FAILED_LOGINS: failed sign-ins per client address, kept in memory only, so a
// restart of the server ends every lockout.
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server {

inline constexpr int MAX_ATTEMPTS = 3;
inline constexpr double LOCKOUT_TIME = 300;  // seconds
// Names an address has guessed at, each counted apart so that a success clears only
// its own; guesses at further names count together, and no success clears them.
inline constexpr std::size_t MAX_NAMES_PER_ADDRESS = 16;

class LoginLockout {
 public:
  // One sign-in attempt between the lock test and the verdict on its password.
  struct Attempt {
    bool refused = false;       // the address is locked: nothing counts
    double seconds_locked = 0;  // for a refused attempt
    std::string user_key;       // whose failures this attempt counts among
  };

  // Seconds the address stays locked from now; nullopt when it is not locked.
  std::optional<double> seconds_locked(const std::string& address, double now);

  // Tests the lock and counts the attempt as one under way, in one step, before its
  // password is checked. While the attempts under way could still reach the limit
  // if they all failed, the next one waits for their verdict: a burst of guesses sent
  // at once gets no more passwords checked than guesses sent one by one.
  Attempt begin(const std::string& address, std::string_view username, double now);

  // The password was wrong: counts the failure and locks the address when the limit
  // is reached; gives the address's count with it.
  int failed(const std::string& address, const Attempt& attempt, double now);

  // The password was right: only the failures of that user go. Those of other names
  // stay, and so does a lock.
  void succeeded(const std::string& address, const Attempt& attempt, double now);

 private:
  struct Entry {
    std::map<std::string, int> failures;  // by user key
    int attempts = 0;                     // the sum of failures
    int under_way = 0;                    // begun, no verdict yet
    double lockout_until = 0;             // seconds since the epoch; 0: never locked
  };
  void finish(std::unordered_map<std::string, Entry>::iterator it, double now);

  std::mutex lock_;
  std::condition_variable verdict_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace server
