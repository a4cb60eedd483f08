/*
 * Turns bytes into Base64 text and back through one alphabet, whose reverse table is built at
 * compile time. Encoding takes three bytes at a time and pads the rest; decoding runs the
 * characters through a small bit buffer and judges the amount of padding once the text is read.
 */
#include "settings/base64.hpp"

#include <array>
#include <cstdint>

namespace settings {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int SKIP = -1;
constexpr int PAD = -2;

constexpr std::array<int, 256> make_table() {
  std::array<int, 256> table{};
  for (auto& entry : table) entry = SKIP;
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
    table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int>(i);
  }
  table['='] = PAD;
  return table;
}

constexpr std::array<int, 256> TABLE = make_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
        static_cast<unsigned char>(bytes[i + 2]);
    out += ALPHABET[group >> 18 & 63];
    out += ALPHABET[group >> 12 & 63];
    out += ALPHABET[group >> 6 & 63];
    out += ALPHABET[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: a lone "M" (0x4D) gives indexes 19 and 16, so "TQ==".
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2)
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += ALPHABET[group >> 18 & 63];
    out += ALPHABET[group >> 12 & 63];
    out += rest == 2 ? ALPHABET[group >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  std::size_t data_chars = 0;
  std::size_t pad_chars = 0;
  for (const char c : text) {
    // Through unsigned char, since a plain char may be negative and would index before the table.
    const int value = TABLE[static_cast<unsigned char>(c)];
    if (value == SKIP) continue;
    if (value == PAD) {
      ++pad_chars;
      continue;
    }
    if (pad_chars > 0) return std::nullopt;  // data after the padding
    ++data_chars;
    // At most 6 bits wait from earlier characters, so 12 are in use at most and the mask drops
    // only bits already written out.
    bits = (bits << 6 | static_cast<std::uint32_t>(value)) & 0xFFFFFF;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>(bits >> bit_count & 0xFF);
    }
  }
  constexpr std::size_t PADDING_FOR_REST[4] = {0, 0, 2, 1};
  const std::size_t rest = data_chars % 4;
  // A lone character without "=" would match the table's 0, so it needs its own test. Empty text
  // passes and gives an empty string.
  if (rest == 1 || pad_chars != PADDING_FOR_REST[rest]) return std::nullopt;
  return out;
}

}  // namespace settings
