/*
 * Draws each suffix from a generator seeded once per thread, so callers need no lock.
 */
#include "platform/random_name.hpp"

#include <random>

namespace platform {

std::string random_name_suffix() {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // sizeof is 37 with the NUL, so the last index is 35.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 2);
  std::string suffix(12, 'x');
  for (char& c : suffix) c = ALPHABET[pick(generator)];
  return suffix;
}

}  // namespace platform
