/*
 * Makes one random id per process and checks whether a text has that form.
 */
#include "platform/run_id.hpp"

#include <random>
#include <string>

namespace platform {

std::string_view current_run_id() {
  // Built once even when threads race to the first call; the returned view points into this
  // string.
  static const std::string id = [] {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 2);
    std::string made(RUN_ID_LENGTH, 'x');
    for (char& c : made) c = ALPHABET[pick(source)];
    return made;
  }();
  return id;
}

bool is_run_id(std::string_view text) {
  if (text.size() != RUN_ID_LENGTH) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

}  // namespace platform
