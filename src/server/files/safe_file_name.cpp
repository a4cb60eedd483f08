#include "server/files/safe_file_name.hpp"

#include <array>
#include <cstdint>

#include "text/utf8.hpp"

namespace server {
namespace {

constexpr std::size_t MAX_KEPT_EXTENSION_BYTES = 32;

bool is_dropped(char32_t c) {
  if (c < 0x20 || c == 0x7F) return true;   // C0 controls and DEL
  if (c >= 0x80 && c <= 0x9F) return true;  // C1 controls
  // Bidirectional overrides and isolates can make a name ending in .exe read as .jpg.
  if (c >= 0x202A && c <= 0x202E) return true;
  if (c >= 0x2066 && c <= 0x2069) return true;
  return false;
}

// Separators, and what Windows forbids in a name.
bool is_replaced(char32_t c) {
  constexpr std::string_view REPLACED = "/\\<>:\"|?*";
  return c < 0x80 && REPLACED.find(static_cast<char>(c)) != std::string_view::npos;
}

void trim_trailing_dots_and_blanks(std::string& name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

// Over-long names keep their extension, so a photo stays a photo.
void cap_length(std::string& name) {
  if (name.size() <= MAX_FILE_NAME_BYTES) return;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= MAX_KEPT_EXTENSION_BYTES) {
    std::string extension = name.substr(dot);
    std::string stem = name.substr(0, dot);
    stem.resize(text::utf8_cut(stem, MAX_FILE_NAME_BYTES - extension.size()));
    trim_trailing_dots_and_blanks(stem);
    if (!stem.empty()) {
      name = stem + extension;
      return;
    }
  }
  name.resize(text::utf8_cut(name, MAX_FILE_NAME_BYTES));
  trim_trailing_dots_and_blanks(name);
}

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Windows opens a device for these names whatever the case and whatever follows
// the first dot, and ignores blanks before that dot.
bool is_device_name(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = ascii_upper(c);
  static const std::array<std::string_view, 6> fixed = {"CON", "PRN",    "AUX",
                                                        "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : fixed)
    if (stem == device) return true;
  if (stem.rfind("COM", 0) != 0 && stem.rfind("LPT", 0) != 0) return false;
  std::string_view number = std::string_view(stem).substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  // The superscript digits one to three count as well.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

std::string safe_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    char32_t code = 0;
    const std::size_t length = text::decode_utf8(name, code);
    if (length == 0) {  // a byte that starts no character is dropped
      name.remove_prefix(1);
      continue;
    }
    if (is_replaced(code)) {
      out.push_back('_');
    } else if (!is_dropped(code)) {
      out.append(name.substr(0, length));
    }
    name.remove_prefix(length);
  }
  // Trailing dots and blanks also turn "." and ".." into nothing.
  trim_trailing_dots_and_blanks(out);
  cap_length(out);
  if (!out.empty() && is_device_name(out)) {
    out.insert(out.begin(), '_');
    cap_length(out);
  }
  return out;
}

}  // namespace server
