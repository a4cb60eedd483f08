#include "server/core/login_lockout.hpp"

#include <chrono>

#include "server/core/crypto.hpp"

namespace server {

namespace {

// Guessed names can be long and many: a digest keeps each one small and exact.
std::string key_of(std::string_view username) {
  return crypto::hmac_sha256("celvara-lockout", username);
}

constexpr const char* OTHER_NAMES = "";  // a digest is never empty

// A verdict takes a password comparison; one that does not come is a stuck request,
// and the attempt waiting for it is refused rather than held.
constexpr auto LONGEST_WAIT = std::chrono::seconds(10);

}  // namespace

std::optional<double> LoginLockout::seconds_locked(const std::string& address, double now) {
  std::lock_guard guard(lock_);
  auto it = entries_.find(address);
  if (it == entries_.end() || !(now < it->second.lockout_until)) return std::nullopt;
  return it->second.lockout_until - now;
}

LoginLockout::Attempt LoginLockout::begin(const std::string& address, std::string_view username,
                                          double now) {
  Attempt attempt;
  const std::string key = key_of(username);
  std::unique_lock guard(lock_);
  auto crowded = [&] {
    auto it = entries_.find(address);
    return it != entries_.end() && it->second.under_way > 0 &&
           it->second.attempts + it->second.under_way >= MAX_ATTEMPTS;
  };
  if (!verdict_.wait_for(guard, LONGEST_WAIT, [&] { return !crowded(); })) {
    attempt.refused = true;
    attempt.seconds_locked = LOCKOUT_TIME;
    return attempt;
  }
  Entry& entry = entries_[address];
  if (now < entry.lockout_until) {
    attempt.refused = true;
    attempt.seconds_locked = entry.lockout_until - now;
    return attempt;
  }
  attempt.user_key = key;
  if (entry.failures.find(key) == entry.failures.end() &&
      entry.failures.size() >= MAX_NAMES_PER_ADDRESS)
    attempt.user_key = OTHER_NAMES;
  entry.under_way += 1;
  return attempt;
}

int LoginLockout::failed(const std::string& address, const Attempt& attempt, double now) {
  std::lock_guard guard(lock_);
  Entry& entry = entries_[address];
  entry.failures[attempt.user_key] += 1;
  entry.attempts += 1;
  if (entry.attempts >= MAX_ATTEMPTS) entry.lockout_until = now + LOCKOUT_TIME;
  const int attempts = entry.attempts;
  finish(entries_.find(address), now);
  return attempts;
}

void LoginLockout::succeeded(const std::string& address, const Attempt& attempt, double now) {
  std::lock_guard guard(lock_);
  auto it = entries_.find(address);
  if (it == entries_.end()) return;
  // Guesses at names beyond the kept ones are nobody's to clear.
  if (attempt.user_key != OTHER_NAMES) {
    auto own = it->second.failures.find(attempt.user_key);
    if (own != it->second.failures.end()) {
      it->second.attempts -= own->second;
      it->second.failures.erase(own);
    }
  }
  finish(it, now);
}

void LoginLockout::finish(std::unordered_map<std::string, Entry>::iterator it, double now) {
  Entry& entry = it->second;
  if (entry.under_way > 0) entry.under_way -= 1;
  // With no failures and nothing under way, an entry is the same as none.
  if (entry.failures.empty() && entry.under_way == 0 && !(now < entry.lockout_until))
    entries_.erase(it);
  verdict_.notify_all();
}

}  // namespace server
