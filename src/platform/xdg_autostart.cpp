#include "platform/xdg_autostart.hpp"

#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// A desktop entry's line ends at a line break, and its values are UTF-8 text.
std::string checked_text(const fs::path& path) {
  const std::string text = path_to_utf8(path);
  if (!valid_utf8(text)) throw std::invalid_argument("la ruta no es texto UTF-8: " + text);
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      throw std::invalid_argument("la ruta tiene caracteres de control: " + text);
    }
  }
  return text;
}

// A string value: the backslash is the format's escape character.
std::string string_value(std::string_view text) {
  std::string value;
  for (const char c : text) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// One quoted argument of Exec: inside the quotes ", `, $ and \ take a backslash, and a
// literal % is written %% (field codes start with it). string_value then doubles every
// backslash again, as the format reads string escapes before the quoting.
std::string exec_argument(std::string_view text) {
  std::string argument = "\"";
  for (const char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
    if (c == '%') argument += '%';
    argument += c;
  }
  argument += '"';
  return argument;
}

}  // namespace

std::string autostart_entry(const StartupTarget& target) {
  const std::string executable = checked_text(target.executable);
  const std::string working_dir = checked_text(target.working_dir);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Celvara\n"
         "Comment=Servidor de archivos personal\n"
         "Exec=" +
         string_value(exec_argument(executable) + " --minimized") +
         "\n"
         "Path=" +
         string_value(working_dir) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void update_autostart_entry(bool enable, const StartupTarget& target, const fs::path& config_home) {
  if (config_home.empty()) throw std::runtime_error("no se sabe dónde está ~/.config");
  const fs::path folder = config_home / AUTOSTART_SUBFOLDER;
  const fs::path entry = folder / AUTOSTART_ENTRY;
  if (!enable) {
    fs::remove(entry);  // throws on a real failure; nothing there is fine
    return;
  }
  const std::string content = autostart_entry(target);
  // Every save comes here; an entry that is already right is left untouched.
  if (read_file(entry, 64 * 1024) == content) return;
  fs::create_directories(folder);
  std::error_code ec;
  if (!write_file_atomic(entry, content, ec)) {
    throw std::system_error(ec, "no se pudo escribir " + path_to_utf8(entry));
  }
}

}  // namespace platform
