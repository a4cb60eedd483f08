/*
 * Remembers signed-out session ids with their expiries, in memory and in a JSON file that the
 * constructor reads back. Each accepted add drops expired ids, makes room if there are too many,
 * and rewrites the whole file. When ids are dropped early, ended_up_to_ rises to cover them, so
 * contains still reports them as over.
 */
#include "server/core/signed_out.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/files.hpp"

namespace server {

namespace {

constexpr std::size_t MAX_FILE_BYTES = 1 << 20;
constexpr std::size_t MAX_ID_BYTES = 64;  // our ids are 36-character UUIDs

}  // namespace

SignedOutSessions::SignedOutSessions(std::filesystem::path file) : file_(std::move(file)) {
  auto text = platform::read_file(file_, MAX_FILE_BYTES);
  if (!text) return;
  const nlohmann::json stored = nlohmann::json::parse(*text, nullptr, false);
  if (!stored.is_object()) return;
  auto ended = stored.find("ended_up_to");
  if (ended != stored.end() && ended->is_number_integer())
    ended_up_to_ = ended->get<std::int64_t>();
  auto sessions = stored.find("sessions");
  if (sessions == stored.end() || !sessions->is_object()) return;
  for (const auto& [id, expires] : sessions->items()) {
    // Ids beyond the limit are not loaded; ended_up_to_, read above, still applies.
    if (expiry_by_id_.size() >= MAX_SIGNED_OUT) break;
    if (id.size() <= MAX_ID_BYTES && expires.is_number_integer())
      expiry_by_id_.emplace(id, expires.get<std::int64_t>());
  }
}

bool SignedOutSessions::contains(std::string_view session_id, std::int64_t expires) const {
  std::lock_guard guard(mutex_);
  if (expires <= ended_up_to_) return true;
  return expiry_by_id_.find(std::string(session_id)) != expiry_by_id_.end();
}

void SignedOutSessions::add(const std::string& session_id, std::int64_t expires, std::int64_t now) {
  if (session_id.size() > MAX_ID_BYTES || expires <= now) return;  // over already
  std::lock_guard guard(mutex_);
  std::erase_if(expiry_by_id_, [now](const auto& kept) { return kept.second <= now; });
  expiry_by_id_[session_id] = expires;
  // Suppose the limit is passed and the soonest expiry, 500, is shared by three ids: ended_up_to_
  // becomes 500 and all three go, since contains now answers true for any expiry up to 500.
  while (expiry_by_id_.size() > MAX_SIGNED_OUT) {
    auto soonest =
        std::min_element(expiry_by_id_.begin(), expiry_by_id_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    ended_up_to_ = std::max(ended_up_to_, soonest->second);
    const std::int64_t up_to = ended_up_to_;
    std::erase_if(expiry_by_id_, [up_to](const auto& kept) { return kept.second <= up_to; });
  }
  // Still under the lock, so files are written in the order of the additions.
  write();
}

void SignedOutSessions::write() const {
  nlohmann::json sessions = nlohmann::json::object();
  for (const auto& [id, expires] : expiry_by_id_) sessions[id] = expires;
  const nlohmann::json stored = {{"ended_up_to", ended_up_to_}, {"sessions", sessions}};
  std::error_code ec;
  platform::write_file_atomic(file_, stored.dump(), ec);
}

}  // namespace server
