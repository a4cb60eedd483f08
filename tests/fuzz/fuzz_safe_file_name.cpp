// The safe-file-name filter: whatever comes in, what comes out is one name that every
// platform can hold, filtering it again changes nothing, and a name that is already
// safe stays exactly as typed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "reference_codecs.hpp"
#include "server/files/safe_file_name.hpp"

namespace {

using fuzz_support::check;

// Code points of a text already known to be UTF-8.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (text[i + k] & 0x3F);
    out.push_back(code);
    i += length;
  }
  return out;
}

bool is_device_name(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
      stem == "CONOUT$")
    return true;
  if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0))
    return false;
  const std::string number = stem.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\u00B9" ||
         number == "\u00B2" || number == "\u00B3";
}

// Why the name is not safe, or nullptr when it is.
const char* unsafe_because(const std::string& name) {
  if (!reference::is_utf8(name)) return "an output is UTF-8";
  if (name.size() > server::MAX_FILE_NAME_BYTES) return "an output is at most 255 bytes";
  if (name == "." || name == "..") return "an output is never . or ..";
  if (!name.empty() && (name.back() == '.' || name.back() == ' '))
    return "an output has no trailing dot or blank";
  for (const char32_t c : code_points(name)) {
    if (c == '/' || c == '\\') return "an output is one name, without separators";
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
      return "an output has no control characters";
    if (c < 0x80 &&
        std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return "an output has none of <>:\"|?*";
  }
  if (is_device_name(name)) return "an output is never a device name";
  return nullptr;
}

bool has_direction_controls(const std::string& name) {
  for (const char32_t c : code_points(name))
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(fuzz_support::as_text(data, size));
  const std::string safe = server::safe_file_name(input);
  if (const char* broken = unsafe_because(safe)) fuzz_support::fail(broken, input);
  check(server::safe_file_name(safe) == safe, "filtering twice changes nothing", input);
  // Direction overrides are dropped as well, so a name shows as what it is.
  check(!has_direction_controls(safe), "an output has no direction overrides", input);
  if (unsafe_because(input) == nullptr && !has_direction_controls(input))
    check(safe == input, "a safe name stays as typed", input);
  return 0;
}
