#pragma once
// The log window's table of places, from an address text to what the geolocation
// service said about it, kept for the life of the panel. Look-ups run on a small pool
// of worker threads; their answers come back on the GUI thread.
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace panel {

// The service is asked at most this many times at once, however many cards wait.
inline constexpr int MAX_LOOKUPS_AT_ONCE = 4;

class LocationCache {
 public:
  // The place of an address, or nullopt when it is not known for now; runs on a worker
  // thread and should give up soon once cancel is set.
  using Lookup = std::function<std::optional<std::string>(const std::string& ip,
                                                          const std::atomic<bool>& cancel)>;
  using Done = std::function<void(const std::optional<std::string>& location)>;

  explicit LocationCache(Lookup lookup);
  // Returns at once: a look-up still running ends on its own and delivers nothing.
  ~LocationCache();
  LocationCache(const LocationCache&) = delete;
  LocationCache& operator=(const LocationCache&) = delete;

  std::optional<std::string> find(const std::string& ip) const;

  // Looks ip up on a worker and calls done on the GUI thread with the place, stored
  // here first, or with nullopt on failure (nothing stored, so a later call tries
  // again). A call for an address already being looked up waits for that answer.
  void locate(const std::string& ip, Done done);

 private:
  struct Shared;
  static void work(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  QObject receiver_;  // lives on the GUI thread; answers are queued to it
};

}  // namespace panel
