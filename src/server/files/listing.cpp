/*
 * Reads a folder into the items the page shows, and works out their subpaths and order.
 * read_folder filters the entries and builds the records but leaves them unsorted; sort_items is a
 * separate step that orders them by the keys from sort_key. Subpaths are handled as text with "/"
 * between the parts, and neither they nor the keys are checked against the disk here.
 */
#include "server/files/listing.hpp"

#include <algorithm>
#include <system_error>

#include "platform/folder_listing.hpp"
#include "platform/paths.hpp"
#include "server/files/upload_temp.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace server {

namespace fs = std::filesystem;

namespace {

// Maps one code point to one, by the fixed distance between capitals and small letters in each
// block: 0xD1 (Ñ) plus 32 is 0xF1 (ñ). Anything outside the listed ranges comes back unchanged.
char32_t lower_code_point(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;  // Latin-1: À..Þ
  if (c >= 0x100 && c <= 0x17F) {                          // Latin Extended-A, in pairs
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    // The small form of Ÿ lies back in Latin-1, not next to it.
    if (c == 0x178) return 0xFF;
    const bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // Capitals are odd in the two odd ranges and even elsewhere: 0x141 gives 0x142 and 0x100 gives
    // 0x101, while 0x142 and 0x101 stay.
    return ((c % 2 == 1) == odd_pairs) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek capitals
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x410 && c <= 0x42F) return c + 32;  // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

}  // namespace

std::string item_subpath(std::string_view subpath, std::string_view name) {
  std::string out(subpath);
  // An empty subpath gets the slash too, so "a.jpg" becomes "/a.jpg".
  if (!out.ends_with('/')) out.push_back('/');
  out.append(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string parent_subpath(std::string_view subpath) {
  std::string text(subpath);
  std::replace(text.begin(), text.end(), '\\', '/');
  auto slash = text.rfind('/');
  if (slash == std::string::npos) return {};
  // Cuts at the last slash; the loop after it removes repeated ones, so "0/photos//a" gives
  // "0/photos".
  text.resize(slash);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string root_display_name(std::string_view stored_path) {
  auto separator = stored_path.find_last_of("/\\");
  std::string_view last =
      separator == std::string_view::npos ? stored_path : stored_path.substr(separator + 1);
  return std::string(last.empty() ? stored_path : last);
}

std::string sort_key(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto b = static_cast<unsigned char>(name[i]);
    std::size_t length = b < 0x80           ? 1
                         : (b >> 5) == 0x6  ? 2
                         : (b >> 4) == 0xE  ? 3
                         : (b >> 3) == 0x1E ? 4
                                            : 0;
    // Also covers a sequence cut off by the end of the name, so the loop below never reads past
    // it.
    if (length == 0 || i + length > name.size()) {  // not UTF-8: keep the byte as it is
      out.push_back(name[i]);
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    // C3 91 thus yields 3 * 64 + 0x11 = 0xD1.
    char32_t c = length == 1 ? b : (b & (0xFF >> (length + 1)));
    for (std::size_t k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    text::append_utf8(out, lower_code_point(c));
    i += length;
  }
  return out;
}

void sort_items(std::vector<Item>& items) {
  struct Keyed {
    std::string key;
    Item item;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  // Each key is made once, not at every comparison. Braced values are evaluated left to right, so
  // the name is read before the item is moved.
  for (Item& item : items) keyed.push_back({sort_key(item.name), std::move(item)});
  // UTF-8 byte order is code-point order, so plain string comparison does.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // Differing kinds are settled here, so the keys only order folders among folders and files
    // among files.
    if (a.item.is_dir != b.item.is_dir) return a.item.is_dir;
    return a.key < b.key;
  });
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = std::move(keyed[i].item);
}

std::vector<Item> read_folder(const fs::path& folder, std::string_view subpath,
                              const DataDirGuard& data_dir, ListingError& error) {
  // Reset first: an empty result can mean an empty folder or a failure, and only this value tells
  // them apart.
  error = ListingError::none;
  std::error_code ec;
  std::vector<platform::FolderEntry> entries = platform::list_folder(folder, ec);
  if (ec) {
    error =
        ec == std::errc::permission_denied ? ListingError::permission_denied : ListingError::failed;
    return {};
  }
  std::vector<Item> items;
  items.reserve(entries.size());
  const DataDirGuard::Folder guarded = data_dir.folder(folder);
  for (platform::FolderEntry& entry : entries) {
    std::string name = platform::path_to_utf8(entry.name);
    if (text::iequals(name, "desktop.ini") || entry.hidden) continue;
    // Limited to files, so a folder with such a name is still listed.
    if (!entry.is_dir && upload_temp::is_temp_name(name)) continue;  // half an upload
    if (guarded.hides(entry.name, entry.is_link)) continue;
    Item item;
    item.is_dir = entry.is_dir;
    item.size = entry.is_dir ? 0 : entry.size;
    // Must precede the next line, which moves the name away.
    item.path = item_subpath(subpath, name);
    item.name = std::move(name);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace server
