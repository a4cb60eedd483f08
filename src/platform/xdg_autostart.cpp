#include "platform/xdg_autostart.hpp"

#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "text/utf8.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A desktop entry's line ends at a line break, and its values are UTF-8 text.
std::string checked_text(const fs::path& path) {
  const std::string text = path_to_utf8(path);
  if (!text::is_valid_utf8(text)) throw std::invalid_argument("la ruta no es texto UTF-8: " + text);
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
