// Leftovers of write_file_atomic: the same rule on every system, since both name their
// temporaries alike.
#include <cstdint>
#include <vector>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process_id.hpp"
#include "platform/run_id.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"

namespace platform {
namespace {

bool is_unique_part(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!text::is_digit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-')
      return false;
  return true;
}

}  // namespace

std::optional<std::int64_t> atomic_temp_writer(std::string_view name) {
  constexpr std::string_view MARK = ".tmp-";
  const std::size_t mark = name.rfind(MARK);
  // A dot, at least one character of the target's name, the mark.
  if (mark == std::string_view::npos || mark < 2 || name[0] != '.') return std::nullopt;
  const std::string_view rest = name.substr(mark + MARK.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || !is_unique_part(rest.substr(dash + 1)))
    return std::nullopt;
  const auto pid = text::parse_digits(rest.substr(0, dash), INT64_MAX);
  if (!pid || *pid == 0) return std::nullopt;
  return static_cast<std::int64_t>(*pid);
}

std::optional<std::string> atomic_temp_run(std::string_view name) {
  if (!atomic_temp_writer(name)) return std::nullopt;
  // ".<name>.tmp-<pid>-<run id>-<unique part>"; older writers put no run id there.
  const std::string_view rest = name.substr(name.rfind(".tmp-") + 5);
  const std::size_t first = rest.find('-');
  const std::size_t second = rest.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view run = rest.substr(first + 1, second - first - 1);
  if (!is_run_id(run)) return std::nullopt;
  return std::string(run);
}

std::size_t remove_stale_atomic_temps(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const std::int64_t self = current_process_id();
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = path_to_utf8(it->path().filename());
    const auto writer = atomic_temp_writer(name);
    if (!writer) continue;
    if (*writer == self) {
      // Our own number: ours, unless an earlier run that had it wrote the file.
      const auto run = atomic_temp_run(name);
      if (!run || *run == current_run_id()) continue;
    } else if (process_is_running(*writer)) {
      continue;
    }
    std::error_code status_ec;
    // Only files we could have written: never a folder, never through a link.
    if (it->symlink_status(status_ec).type() == fs::file_type::regular) stale.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const fs::path& path : stale) {
    std::error_code remove_ec;
    if (fs::remove(path, remove_ec)) ++removed;
  }
  return removed;
}

}  // namespace platform
