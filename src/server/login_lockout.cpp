/*
 * Tracks failed sign-ins per address, with one mutex held for every access to the map. Callers
 * pass the time, so all calls must use the same clock.
 */
#include "server/login_lockout.hpp"

namespace server {

std::optional<double> LoginLockout::seconds_locked(const std::string& address, double now) {
  std::lock_guard guard(lock_);
  auto it = entries_.find(address);
  if (it == entries_.end() || !(now < it->second.lockout_until)) return std::nullopt;
  return it->second.lockout_until - now;
}

LoginLockout::Entry LoginLockout::record_failure(const std::string& address, double now) {
  // Increment, comparison and lock as one step: two failures arriving together both count.
  std::lock_guard guard(lock_);
  Entry& entry = entries_[address];
  entry.attempts += 1;
  // Failures at 100, 110 and 120 lock until 420. Expiry keeps the count, so the next failure locks
  // again.
  if (entry.attempts >= MAX_ATTEMPTS) entry.lockout_until = now + LOCKOUT_TIME;
  return entry;
}

void LoginLockout::forget(const std::string& address) {
  std::lock_guard guard(lock_);
  entries_.erase(address);
}

}  // namespace server
