#include "server/core/log_writer.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <system_error>

#include "platform/files.hpp"
#include "server/core/security_log.hpp"

namespace server {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// Changes nobody waits for gather for four times as long as the last rewrite took,
// within these bounds: a flood of activity then costs the writer a fifth of one core
// and at most ten rewrites (and flushes to disk) a second, which would otherwise slow
// the flush of the next sign-in; entries still reach the file well within a second.
constexpr Clock::duration MIN_GATHER = std::chrono::milliseconds(100);
constexpr Clock::duration MAX_GATHER = std::chrono::milliseconds(250);
constexpr int GATHER_FACTOR = 4;

// A file this far past the cap was not written by us; of such a file only the newest
// records up to this much are taken, the rest being older than anything we would keep.
constexpr std::size_t MAX_LOADED_BYTES = 2 * MAX_LOG_BYTES;

// Lookups that found nothing are remembered too; past this many the index starts over.
constexpr std::size_t MAX_INDEX = 20000;

constexpr std::size_t ACTIVITY_HEAD_BYTES = 64u << 10;

// Every line of a dumped value after its first, moved right by pad spaces.
std::string indented(const std::string& text, std::size_t pad) {
  std::string out;
  out.reserve(text.size() + pad);
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out.append(pad, ' ');
  }
  return out;
}

std::string dumped(const Json& value, std::size_t pad) {
  return indented(value.dump(4, ' ', true), pad);
}

std::string entry_text(const Json& entry) {
  return std::string(12, ' ') + dumped(entry, 12);
}

// "[]" or the entries one per element, at the depth of a record's member.
std::size_t activity_size(std::size_t count, std::size_t bytes) {
  return count == 0 ? 2 : 2 + bytes + 2 * (count - 1) + 10;
}

}  // namespace

void LogWriter::Stored::refresh() {
  if (!dirty) return;
  dirty = false;
  before.clear();
  after.clear();
  if (!doc.is_object()) {
    before = "    " + dumped(doc, 4);
  } else if (doc.empty()) {
    before = "    {}";
  } else {
    if (omitted > 0) doc["activity_omitted"] = omitted;
    if (repeated > 0) doc["repeated"] = repeated;
    std::string* out = &before;
    out->append("    {\n");
    bool first = true;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (!first) out->append(",\n");
      first = false;
      out->append(8, ' ');
      out->append(Json(it.key()).dump(-1, ' ', true));
      out->append(": ");
      if (appendable && it.key() == "activity") {
        out = &after;  // the entries go between
        continue;
      }
      out->append(dumped(it.value(), 8));
    }
    out->append("\n    }");
  }
  bytes = before.size() + after.size() +
          (appendable ? activity_size(head.size() + tail.size(), head_bytes + tail_bytes) : 0);
}

void LogWriter::Stored::add(std::string text) {
  const std::size_t size = text.size();
  if (tail.empty() && head.size() < ACTIVITY_HEAD && head_bytes + size <= ACTIVITY_HEAD_BYTES) {
    head.push_back(std::move(text));
    head_bytes += size;
  } else {
    tail.push_back(std::move(text));
    tail_bytes += size;
    while (!tail.empty() && (head.size() + tail.size() > MAX_ACTIVITY_ENTRIES ||
                             head_bytes + tail_bytes > MAX_ACTIVITY_BYTES)) {
      tail_bytes -= tail.front().size();
      tail.pop_front();
      ++omitted;
      dirty = true;
    }
  }
  if (!dirty)
    bytes = before.size() + after.size() +
            activity_size(head.size() + tail.size(), head_bytes + tail_bytes);
}

void LogWriter::Stored::append_to(std::string& out) const {
  out += before;
  if (!appendable) return;
  if (head.empty() && tail.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    bool first = true;
    for (const std::string& entry : head) {
      if (!first) out += ",\n";
      first = false;
      out += entry;
    }
    for (const std::string& entry : tail) {
      if (!first) out += ",\n";
      first = false;
      out += entry;
    }
    out += "\n        ]";
  }
  out += after;
}

namespace {

// Takes the record's own activity entries (a new record has none) into the text
// lists, and reads what the writer needs to know of it.
void take_in(LogWriter::Stored& stored) {
  Json& doc = stored.doc;
  if (!doc.is_object()) return;
  auto stamp = doc.find("timestamp");
  if (stamp != doc.end() && stamp->is_string())
    stored.when = parse_log_timestamp(stamp->get_ref<const std::string&>());
  auto id = doc.find("session_id");
  if (id != doc.end() && id->is_string()) stored.session_id = id->get<std::string>();
  auto outcome = doc.find("outcome");
  stored.session = outcome != doc.end() && outcome->is_string() &&
                   outcome->get_ref<const std::string&>() == SESSION_OUTCOME;
  auto activity = doc.find("activity");
  if (activity != doc.end() && activity->is_array()) {
    stored.appendable = true;
    for (const Json& entry : *activity) stored.add(entry_text(entry));
    *activity = Json::array();
  }
  for (auto [member, count] :
       {std::pair{"activity_omitted", &stored.omitted}, std::pair{"repeated", &stored.repeated}}) {
    auto it = doc.find(member);
    if (it != doc.end() && it->is_number_unsigned()) *count += it->get<std::uint64_t>();
  }
  stored.dirty = true;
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
  bool wake;
  {
    std::lock_guard guard(mutex_);
    wake = urgent || pending_.empty();
    auto* activity = std::get_if<ActivityChange>(&change);
    auto* access = std::get_if<AccessChange>(&change);
    const bool light = activity != nullptr || (access->counted && !access->repeat_key.empty());
    if (light && !urgent && queued_light_ >= MAX_QUEUED_ACTIVITY) {
      // A flood outrunning the writer: only counted, not held.
      if (activity != nullptr)
        pending_.omitted[activity->session_id] += 1;
      else
        pending_.repeats[access->repeat_key] += 1;
    } else {
      if (light) ++queued_light_;
      pending_.changes.push_back(std::move(change));
    }
    if (urgent) {
      ++urgent_;
      ++pending_.urgent;
    }
    ticket = ++submitted_;
  }
  // The writer only waits for the first change or an urgent one: waking it for each
  // entry of a flood would cost a thread switch per request.
  if (wake) queued_.notify_one();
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
  auto has_pending = [&] { return !pending_.empty(); };
  for (;;) {
    queued_.wait(guard, [&] { return stopping_ || has_pending(); });
    if (!has_pending()) return;  // stopping with nothing left
    const auto until = Clock::now() + std::clamp<Clock::duration>(last_rewrite * GATHER_FACTOR,
                                                                  MIN_GATHER, MAX_GATHER);
    queued_.wait_until(guard, until, [&] { return stopping_ || urgent_ > 0; });

    Batch batch;
    std::swap(batch, pending_);
    queued_light_ = 0;
    urgent_ -= batch.urgent;
    const std::uint64_t last = submitted_;
    guard.unlock();

    const auto started = Clock::now();
    write_batch(batch);
    batch = Batch();  // freed outside the lock
    last_rewrite = Clock::now() - started;

    guard.lock();
    done_ = last;
    written_.notify_all();
  }
}

bool LogWriter::catch_up() {
  std::error_code ec;
  const auto status = std::filesystem::status(file_, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    // Cleared in the panel (or never written): what we held is gone with it.
    records_.clear();
    by_session_.clear();
    by_repeat_.clear();
    state_ = State::absent;
    stamp_.reset();
    return true;
  }
  if (ec) return false;
  Stamp now;
  now.size = std::filesystem::file_size(file_, ec);
  if (ec) return false;
  now.mtime = std::filesystem::last_write_time(file_, ec);
  if (ec) return false;
  if (stamp_ && *stamp_ == now && state_ != State::unknown && state_ != State::absent)
    return state_ == State::held;
  load();  // someone else wrote it, or it is the first look
  stamp_ = now;
  return state_ == State::held;
}

void LogWriter::load() {
  records_.clear();
  by_session_.clear();
  by_repeat_.clear();
  state_ = State::unusable;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;

  // Record by record: each is taken out of the parse as soon as it is whole, and its
  // activity entries one by one, so a large file never becomes one document in memory.
  std::deque<Stored> loaded;
  std::size_t loaded_bytes = 0;
  bool top_is_list = false, in_activity = false;
  std::string member;
  Stored current;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    if (depth == 0) {
      if (event == E::array_start) top_is_list = true;
      return true;
    }
    if (!top_is_list) return true;
    const bool done = event == E::object_end || event == E::array_end || event == E::value;
    if (depth == 1 && (event == E::object_start || event == E::array_start)) {
      current = Stored();
      in_activity = false;
      member.clear();
    } else if (depth == 2 && event == E::key) {
      member = parsed.get<std::string>();
    } else if (depth == 2 && event == E::array_start) {
      in_activity = member == "activity";
    } else if (depth == 2 && event == E::array_end) {
      in_activity = false;
    } else if (depth == 3 && in_activity && done) {
      current.add(entry_text(parsed));
      return false;
    } else if (depth == 1 && done) {
      if (loaded_bytes <= MAX_LOADED_BYTES) {
        current.doc = std::move(parsed);
        take_in(current);
        current.refresh();
        loaded_bytes += current.bytes;
        loaded.push_back(std::move(current));
      }
      current = Stored();
      return false;
    }
    return true;
  };
  Json top = Json::parse(in, callback, false);
  if (top.is_discarded() || !top.is_array()) return;
  state_ = State::held;
  top_seq_ = 1ull << 40;
  std::uint64_t seq = top_seq_;
  for (Stored& stored : loaded) stored.seq = seq--;
  records_ = std::move(loaded);
}

LogWriter::Stored* LogWriter::find(std::unordered_map<std::string, std::uint64_t>& index,
                                   const std::string& key, bool by_session) {
  auto matches = [&](const Stored& s) { return (by_session ? s.session_id : s.repeat_key) == key; };
  auto known = index.find(key);
  if (known != index.end()) {
    if (known->second == 0) return nullptr;
    auto it = std::lower_bound(records_.begin(), records_.end(), known->second,
                               [](const Stored& s, std::uint64_t seq) { return s.seq > seq; });
    if (it != records_.end() && it->seq == known->second && matches(*it)) return &*it;
  }
  // Gone (retention, the cap): an older record of the same key may still be held.
  if (index.size() >= MAX_INDEX) index.clear();
  for (Stored& s : records_) {
    if (matches(s)) {
      index[key] = s.seq;
      return &s;
    }
  }
  index[key] = 0;
  return nullptr;
}

void LogWriter::insert(AccessChange& change) {
  if (change.counted && !change.repeat_key.empty()) {
    if (Stored* kept = find(by_repeat_, change.repeat_key, false)) {
      kept->repeated += 1;
      kept->dirty = true;
      return;
    }
  }
  Stored stored;
  stored.doc = std::move(change.record);
  take_in(stored);
  stored.repeat_key = change.repeat_key;
  stored.seq = ++top_seq_;
  if (!stored.session_id.empty()) by_session_[stored.session_id] = stored.seq;
  if (!stored.repeat_key.empty()) by_repeat_[stored.repeat_key] = stored.seq;
  records_.push_front(std::move(stored));
  if (state_ == State::absent) state_ = State::held;
}

bool LogWriter::add_activity(const std::string& session_id, Json* entry, std::uint64_t omitted,
                             std::size_t later) {
  Stored* record = find(by_session_, session_id, true);
  if (record == nullptr) return false;  // cleared, or too old: the actions go unrecorded
  if (!record->appendable) {
    if (!record->doc.is_object()) return false;
    Json& activity = record->doc["activity"];
    if (!activity.is_null()) return false;  // not ours to reshape
    activity = Json::array();
    record->appendable = true;
    record->dirty = true;
  }
  // An entry that the entries still to come in this batch will push out anyway is
  // only counted: a flood costs no serialising of what is not kept.
  const bool head_full = !record->tail.empty() || record->head.size() >= ACTIVITY_HEAD;
  if (entry != nullptr && head_full && later >= MAX_ACTIVITY_ENTRIES - ACTIVITY_HEAD)
    omitted += 1;
  else if (entry != nullptr)
    record->add(entry_text(*entry));
  if (omitted > 0) {
    record->omitted += omitted;
    record->dirty = true;
  }
  return true;
}

// A record is kept while it is at most the retention old; one that cannot be dated is
// kept, since dropping it would lose what we cannot judge (the cap still bounds it).
void LogWriter::forget_before(std::int64_t now) {
  std::erase_if(records_,
                [&](const Stored& s) { return s.when && now - *s.when > LOG_RETENTION_SECONDS; });
}

void LogWriter::keep_under_cap() {
  std::size_t total = 2, pool[2] = {0, 0};
  for (Stored& s : records_) {
    s.refresh();
    total += s.bytes + 2;
    pool[s.session] += s.bytes + 2;
  }
  if (total <= MAX_LOG_BYTES) return;
  // Oldest first, from whichever kind holds more than its half; the newest record
  // always stays.
  std::vector<bool> gone(records_.size(), false);
  for (int pass = 0; pass < 2 && total > MAX_LOG_BYTES; ++pass) {
    for (std::size_t i = records_.size(); i-- > 1 && total > MAX_LOG_BYTES;) {
      const Stored& s = records_[i];
      if (gone[i] || (pass == 0 && pool[s.session] <= MAX_LOG_BYTES / 2)) continue;
      gone[i] = true;
      total -= s.bytes + 2;
      pool[s.session] -= s.bytes + 2;
    }
  }
  std::size_t i = 0;
  std::erase_if(records_, [&](const Stored&) { return gone[i++]; });
}

bool LogWriter::write_file() {
  std::string text;
  std::size_t total = 2;
  for (const Stored& s : records_) total += s.bytes + 2;
  text.reserve(total + 2);
  if (records_.empty()) {
    text = "[]";
  } else {
    text = "[\n";
    bool first = true;
    for (const Stored& s : records_) {
      if (!first) text += ",\n";
      first = false;
      s.append_to(text);
    }
    text += "\n]";
  }
  std::error_code ec;
  if (!platform::write_file_atomic(file_, text, ec)) return false;
  Stamp now;
  now.size = std::filesystem::file_size(file_, ec);
  if (!ec) now.mtime = std::filesystem::last_write_time(file_, ec);
  if (ec) {
    stamp_.reset();  // read it again next time
    state_ = State::unknown;
  } else {
    stamp_ = now;
    state_ = State::held;
  }
  return true;
}

void LogWriter::write_batch(Batch& batch) {
  try {
    if (!catch_up()) return;  // every change of the batch is dropped
    bool changed = false, any_access = false;
    std::int64_t newest = 0;
    // Entries of each session still to come, where a batch holds more than one keeps.
    std::unordered_map<std::string, std::size_t> later;
    if (batch.changes.size() > MAX_ACTIVITY_ENTRIES - ACTIVITY_HEAD)
      for (const LogChange& change : batch.changes)
        if (const auto* activity = std::get_if<ActivityChange>(&change))
          ++later[activity->session_id];
    for (LogChange& change : batch.changes) {
      if (auto* access = std::get_if<AccessChange>(&change)) {
        newest = any_access ? std::max(newest, access->now) : access->now;
        any_access = true;
        insert(*access);
        changed = true;
      } else {
        auto& activity = std::get<ActivityChange>(change);
        std::size_t still_to_come = 0;
        if (auto it = later.find(activity.session_id); it != later.end())
          still_to_come = --it->second;
        changed |= add_activity(activity.session_id, &activity.entry, 0, still_to_come);
      }
    }
    for (auto& [session_id, count] : batch.omitted)
      changed |= add_activity(session_id, nullptr, count, 0);
    for (auto& [key, count] : batch.repeats) {
      if (Stored* kept = find(by_repeat_, key, false)) {
        kept->repeated += count;
        kept->dirty = true;
        changed = true;
      }
    }
    if (any_access) forget_before(newest);
    if (!changed) return;
    keep_under_cap();
    write_file();
  } catch (const std::exception&) {
    // Best effort: the batch is dropped, the server goes on.
  }
}

}  // namespace server
