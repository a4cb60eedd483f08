#pragma once
// FAILED_LOGINS: failed sign-ins per client address, kept in memory only, so a
// restart of the server ends every lockout.
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace server {

inline constexpr int MAX_ATTEMPTS = 3;
inline constexpr double LOCKOUT_TIME = 300;  // seconds

class LoginLockout {
 public:
  struct Entry {
    int attempts = 0;
    double lockout_until = 0;  // seconds since the epoch; 0: never locked
  };

  // Seconds the address stays locked from now; nullopt when it is not locked.
  std::optional<double> seconds_locked(const std::string& address, double now);

  // Counts one failure on the entry stored at this moment (a fresh one when there is
  // none) and locks the address when the limit is reached; gives the entry as stored.
  Entry record_failure(const std::string& address, double now);

  // A successful sign-in forgets the address.
  void forget(const std::string& address);

 private:
  std::mutex lock_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace server
