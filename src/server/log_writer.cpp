#include "server/log_writer.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <system_error>

#include "platform/files.hpp"
#include "server/security_log.hpp"

namespace server {

namespace {

using Clock = std::chrono::steady_clock;

// A pause after each rewrite as long as the rewrite took, capped: a flood of activity
// then costs the writer at most half of one core, and entries still reach the file
// within about a second.
constexpr Clock::duration MAX_GATHER = std::chrono::seconds(1);

// A record is kept while it is at most the retention old; one that cannot be dated is
// kept for good, since dropping it would lose what we cannot judge.
bool still_kept(const nlohmann::ordered_json& record, std::int64_t now) {
  if (!record.is_object()) return true;
  auto it = record.find("timestamp");
  if (it == record.end() || !it->is_string()) return true;
  auto when = parse_log_timestamp(it->get_ref<const std::string&>());
  return !when || now - *when <= LOG_RETENTION_SECONDS;
}

enum class Found { absent, records, unusable };

// The records in the file; unusable when it cannot be read or is not a list (then it
// is left alone: never repaired by us).
Found read_records(const std::filesystem::path& file, nlohmann::ordered_json& records) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return ec ? Found::unusable : Found::absent;
  auto text = platform::read_file(file);
  if (!text) return Found::unusable;
  records = nlohmann::ordered_json::parse(*text, nullptr, false);
  return records.is_array() ? Found::records : Found::unusable;
}

// Applies one change; false when it changed nothing.
bool apply(nlohmann::ordered_json& records, bool& exists, AccessChange& change) {
  nlohmann::ordered_json kept = nlohmann::ordered_json::array();
  kept.push_back(std::move(change.record));
  if (exists)
    for (auto& old : records)
      if (still_kept(old, change.now)) kept.push_back(std::move(old));
  records = std::move(kept);
  exists = true;
  return true;
}

bool apply(nlohmann::ordered_json& records, bool& exists, ActivityChange& change) {
  if (!exists) return false;  // cleared in the panel: the session's actions go unrecorded
  for (auto& record : records) {
    if (!record.is_object()) continue;
    auto id = record.find("session_id");
    if (id == record.end() || !id->is_string() ||
        id->get_ref<const std::string&>() != change.session_id)
      continue;
    auto& activity = record["activity"];
    if (activity.is_null()) activity = nlohmann::ordered_json::array();
    if (!activity.is_array()) return false;  // not ours to reshape
    activity.push_back(std::move(change.entry));
    return true;
  }
  return false;
}

}  // namespace

LogWriter::LogWriter(std::filesystem::path file)
    : file_(std::move(file)), thread_([this] { run(); }) {}

LogWriter::~LogWriter() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  thread_.join();
}

std::uint64_t LogWriter::submit(LogChange change, bool urgent) {
  std::uint64_t ticket;
  {
    std::lock_guard guard(mutex_);
    pending_.emplace_back(std::move(change), urgent);
    if (urgent) ++urgent_;
    ticket = ++submitted_;
  }
  queued_.notify_one();
  return ticket;
}

void LogWriter::wait_for(std::uint64_t ticket) {
  std::unique_lock guard(mutex_);
  written_.wait(guard, [&] { return done_ >= ticket; });
}

void LogWriter::flush() {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = submitted_;
  if (done_ >= ticket) return;
  ++urgent_;  // no gathering pause for what we wait on
  queued_.notify_one();
  written_.wait(guard, [&] { return done_ >= ticket; });
  --urgent_;
}

void LogWriter::run() {
  std::unique_lock guard(mutex_);
  Clock::duration last_rewrite{};
  for (;;) {
    queued_.wait(guard, [&] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping with nothing left
    // Let activity gather for as long as the last rewrite took.
    const auto until = Clock::now() + std::min(last_rewrite, MAX_GATHER);
    queued_.wait_until(guard, until, [&] { return stopping_ || urgent_ > 0; });

    std::deque<std::pair<LogChange, bool>> batch;
    batch.swap(pending_);
    for (const auto& item : batch)
      if (item.second) --urgent_;
    const std::uint64_t last = submitted_;
    guard.unlock();

    const auto started = Clock::now();
    write_batch(batch);
    last_rewrite = Clock::now() - started;

    guard.lock();
    done_ = last;
    written_.notify_all();
  }
}

void LogWriter::write_batch(std::deque<std::pair<LogChange, bool>>& batch) const {
  try {
    nlohmann::ordered_json records;
    const Found found = read_records(file_, records);
    if (found == Found::unusable) return;  // every change of the batch is dropped
    bool exists = found == Found::records;
    bool changed = false;
    for (auto& item : batch)
      changed |= std::visit([&](auto& change) { return apply(records, exists, change); },
                            item.first);
    if (!changed) return;
    std::error_code ec;
    platform::write_file_atomic(file_, log_file_text(records), ec);
  } catch (const std::exception&) {
    // Best effort: the batch is dropped, the server goes on.
  }
}

}  // namespace server
