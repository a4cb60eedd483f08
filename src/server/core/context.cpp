#include "server/core/context.hpp"

#include "platform/file_stamp.hpp"
#include "settings/server_config.hpp"

namespace server {

double system_clock_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

namespace {

// File systems stamp times in ticks: a file changed within the last tick could change
// again under the same stamp, so it is not trusted yet. Stamps with a fraction of a
// second come from a clock of a few milliseconds at most; whole seconds may be a
// file system that counts in seconds or two.
constexpr long long FINE_SETTLED_NS = 200'000'000LL;
constexpr long long COARSE_SETTLED_NS = 3'000'000'000LL;

long long settled_after(const SettingsCache::Stamp& stamp) {
  const bool fine =
      stamp.modified_ns % 1'000'000'000LL != 0 || stamp.changed_ns % 1'000'000'000LL != 0;
  return fine ? FINE_SETTLED_NS : COARSE_SETTLED_NS;
}

long long wall_clock_ns() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<const nlohmann::ordered_json> SettingsCache::get() {
  const auto before = platform::file_stamp(file_);
  {
    std::lock_guard lock(mutex_);
    if (before && stamp_ && *before == *stamp_) return settings_;
  }
  // Read outside the lock: right after a change every request reads for itself, as
  // they all did before there was a cache.
  auto read = std::make_shared<const nlohmann::ordered_json>(settings::load_server_config(file_));
  const auto after = platform::file_stamp(file_);
  const long long now_ns = wall_clock_ns();
  const bool settled = before && after && *before == *after &&
                       before->modified_ns < now_ns - settled_after(*before) &&
                       before->changed_ns < now_ns - settled_after(*before);
  if (settled) {
    std::lock_guard lock(mutex_);
    stamp_ = before;
    settings_ = read;
  }
  return read;
}

std::optional<VerifiedCookies::Kept> VerifiedCookies::find(const std::string& cookie) {
  Shard& shard = shard_of(cookie);
  std::lock_guard lock(shard.mutex);
  auto it = shard.kept.find(cookie);
  if (it == shard.kept.end()) return std::nullopt;
  return it->second;
}

void VerifiedCookies::keep(const std::string& cookie, Kept kept) {
  Shard& shard = shard_of(cookie);
  std::lock_guard lock(shard.mutex);
  if (shard.kept.size() >= PER_SHARD && shard.kept.find(cookie) == shard.kept.end())
    shard.kept.erase(shard.kept.begin());
  shard.kept.insert_or_assign(cookie, std::move(kept));
}

}  // namespace server
