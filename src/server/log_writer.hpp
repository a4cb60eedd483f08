#pragma once
// The one thread that rewrites security_log.json. Changes queue up while a rewrite
// runs and go into the next one together, so a busy server rewrites the file a few
// times a second instead of once per request, and no request waits on the disk
// unless it asks to.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <variant>

namespace server {

// A new access record: it goes in front, after records older than the retention
// (as seen at `now`) are dropped.
struct AccessChange {
  nlohmann::ordered_json record;
  std::int64_t now = 0;
};

// An activity entry for the newest record of a session; dropped when there is none.
struct ActivityChange {
  std::string session_id;
  nlohmann::ordered_json entry;
};

using LogChange = std::variant<AccessChange, ActivityChange>;

class LogWriter {
 public:
  explicit LogWriter(std::filesystem::path file);
  ~LogWriter();  // writes what is queued, then stops
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Queues the change; returns the ticket that wait_for() takes. An urgent change
  // (someone will wait for it) starts a rewrite at once; others may gather a while.
  std::uint64_t submit(LogChange change, bool urgent);

  // Returns once the change with this ticket and all before it are written or given up.
  void wait_for(std::uint64_t ticket);

  // Returns once everything queued so far is written or given up.
  void flush();

 private:
  void run();
  void write_batch(std::deque<std::pair<LogChange, bool>>& batch) const;

  const std::filesystem::path file_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable written_;
  std::deque<std::pair<LogChange, bool>> pending_;  // change, urgent
  std::uint64_t submitted_ = 0;
  std::uint64_t done_ = 0;
  std::size_t urgent_ = 0;  // queued changes someone waits for
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace server
