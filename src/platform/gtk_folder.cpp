#include "platform/gtk_folder.hpp"

#include <fstream>
#include <system_error>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "text/ascii.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr char HEX[] = "0123456789ABCDEF";
constexpr std::size_t MAX_BOOKMARKS_BYTES = 4 * 1024 * 1024;

// The URI of a bookmark line (up to its first blank, after which GTK keeps a label),
// decoded; GTK itself leaves some characters unescaped that file_uri escapes.
std::string decoded_uri(std::string_view line) {
  line = line.substr(0, line.find(' '));
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '%' && i + 2 < line.size()) {
      const int high = text::hex_digit_value(line[i + 1]);
      const int low = text::hex_digit_value(line[i + 2]);
      if (high >= 0 && low >= 0) {
        text += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    text += line[i];
  }
  return text;
}

}  // namespace

std::string file_uri(const fs::path& path) {
  std::string uri = "file://";
  for (const char c : path_to_utf8(path)) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                       c == '~' || c == '/';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += HEX[byte >> 4];
      uri += HEX[byte & 0x0F];
    }
  }
  return uri;
}

bool add_gtk_bookmark(const fs::path& bookmarks_file, const fs::path& folder) {
  const std::string uri = file_uri(folder);
  const std::string wanted = decoded_uri(uri);
  std::error_code ec;
  std::string content;
  if (fs::exists(bookmarks_file, ec)) {
    // One we cannot read is left alone rather than replaced by our line only.
    auto read = read_file(bookmarks_file, MAX_BOOKMARKS_BYTES);
    if (!read) return false;
    content = std::move(*read);
  }
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    if (decoded_uri(std::string_view(content).substr(start, end - start)) == wanted) return true;
    start = end + 1;
  }
  if (!content.empty() && content.back() != '\n') content += '\n';
  content += uri + '\n';
  fs::create_directories(bookmarks_file.parent_path(), ec);
  return write_file_atomic(bookmarks_file, content, ec);
}

bool decorate_with_gio(const fs::path& folder, std::string_view icon, const fs::path& private_dir) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  const fs::path icon_copy = private_dir / PRIVATE_ICON;
  if (!fs::exists(icon_copy, ec)) {
    std::ofstream out(icon_copy, std::ios::binary | std::ios::trunc);
    out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
    out.close();
    if (out.fail()) return true;  // no icon to point at; the folder itself is fine
  }
  // Set at every start, as Windows rewrites desktop.ini: an icon reset by hand comes back.
  run_hidden("gio", {"set", path_to_utf8(folder), "metadata::custom-icon", file_uri(icon_copy)},
             GIO_WAIT);
  return true;
}

}  // namespace platform
