#pragma once
// The one thread that writes security_log.json. It holds the records in memory, each
// member's text serialised once, and rewrites the file from that text: a change costs
// one copy of the file, never a parse of it. The file is read again only when someone
// else changed it (the panel deletes it to clear the log). Changes queue up while a
// rewrite runs and go into the next one together, and no request waits on the disk
// unless it asks to.
//
// Bounds, so that no client can make the file or the memory grow without end:
// - the file stays under MAX_LOG_BYTES, oldest records going first; failed attempts
//   and signed-in sessions each keep at least half of it, so a flood of one kind
//   cannot push out the other;
// - a record keeps its first ACTIVITY_HEAD entries and then the newest ones, up to
//   MAX_ACTIVITY_ENTRIES and MAX_ACTIVITY_BYTES; the others are counted in the record's
//   "activity_omitted" member;
// - a counted attempt (see AccessChange) adds one to the "repeated" member of the
//   newest record of its key instead of adding a record.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace server {

// Rewriting (and flushing to disk) a file this size takes about 15 ms on an ordinary
// disk (bench/security_log), so a sign-in that waits behind another rewrite still
// answers within 50 ms; it holds thousands of records, far more than a household
// makes in the retention.
inline constexpr std::size_t MAX_LOG_BYTES = 4u << 20;
inline constexpr std::size_t ACTIVITY_HEAD = 100;
inline constexpr std::size_t MAX_ACTIVITY_ENTRIES = 2000;
inline constexpr std::size_t MAX_ACTIVITY_BYTES = 512u << 10;
// Activity entries and counted attempts waiting for the writer; past this many they
// are only counted.
inline constexpr std::size_t MAX_QUEUED_ACTIVITY = 20000;
// Outcome of a signed-in session: such records and their activity share one half of
// the file, every other attempt the other.
inline constexpr const char* SESSION_OUTCOME = "Acceso Exitoso";

// A new access record: it goes in front, after records older than the retention
// (as seen at `now`) are dropped. When `counted` is set and the newest record with
// the same repeat_key is still held, that record's "repeated" grows instead.
struct AccessChange {
  nlohmann::ordered_json record;
  std::int64_t now = 0;
  std::string repeat_key;
  bool counted = false;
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

  // One record as the writer holds it (public for the serialiser's helpers).
  struct Stored;

 private:
  struct Batch {
    std::deque<LogChange> changes;
    std::unordered_map<std::string, std::uint64_t> omitted;  // by session id
    std::unordered_map<std::string, std::uint64_t> repeats;  // by repeat key
    std::size_t urgent = 0;
    bool empty() const { return changes.empty() && omitted.empty() && repeats.empty(); }
  };
  void run();
  void write_batch(Batch& batch);

  // Writer-thread state: only run() and what it calls touch it.
  enum class State { unknown, absent, held, unusable };
  struct Stamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type mtime{};
    bool operator==(const Stamp&) const = default;
  };
  bool catch_up();  // false: the file is not ours to write
  void load();
  Stored* find(std::unordered_map<std::string, std::uint64_t>& index, const std::string& key,
               bool by_session);
  void insert(AccessChange& change);
  bool add_activity(const std::string& session_id, nlohmann::ordered_json* entry,
                    std::uint64_t omitted, std::size_t later);
  void forget_before(std::int64_t now);
  void keep_under_cap();
  bool write_file();

  const std::filesystem::path file_;
  State state_ = State::unknown;
  std::optional<Stamp> stamp_;  // of the file as we last wrote or read it
  std::deque<Stored> records_;  // newest first; seq falls along the deque
  std::uint64_t top_seq_ = 0;
  std::unordered_map<std::string, std::uint64_t> by_session_;  // newest record; 0: none
  std::unordered_map<std::string, std::uint64_t> by_repeat_;

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable written_;
  Batch pending_;
  std::size_t queued_light_ = 0;  // activity and counted attempts in pending_
  std::uint64_t submitted_ = 0;
  std::uint64_t done_ = 0;
  std::size_t urgent_ = 0;  // queued changes someone waits for
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

struct LogWriter::Stored {
  std::uint64_t seq = 0;
  // The record, with its activity list (when it has one) left empty: the entries are
  // held as text below.
  nlohmann::ordered_json doc;
  bool appendable = false;  // an object with an activity list
  std::vector<std::string> head;
  std::deque<std::string> tail;
  std::size_t head_bytes = 0, tail_bytes = 0;
  std::uint64_t omitted = 0;
  std::uint64_t repeated = 0;
  std::optional<std::int64_t> when;
  std::string session_id;
  std::string repeat_key;
  bool session = false;  // which half of the file it counts in
  // Cached text around the entries; stale while dirty.
  std::string before, after;
  bool dirty = true;
  std::size_t bytes = 0;  // the record's whole text, once refreshed

  void refresh();
  void add(std::string entry_text);
  void append_to(std::string& out) const;
};

}  // namespace server
