#pragma once
// The batch download's body, {"paths": [subpath, ...]}, read event by event with
// limits on its depth and size, so a hostile body is refused before it costs more
// than its own bytes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace server::batch_download {

// A page lists one folder and sends the subpaths ticked in it: far fewer than this.
inline constexpr std::size_t MAX_PATHS = 100000;
// Values and keys in the whole body: the list and a little room for anything else.
inline constexpr std::size_t MAX_ELEMENTS = MAX_PATHS + 1000;
// {"paths": [...]} needs two levels; items that are lists or objects are left out.
inline constexpr std::size_t MAX_DEPTH = 8;

struct BatchBody {
  enum class Verdict { paths, invalid, nothing_selected, too_many };
  Verdict verdict = Verdict::invalid;
  std::vector<std::string> paths;  // the items that are texts, in order
  std::size_t items = 0;           // every item of the list, texts or not
};

// As a whole parse would read it: not an object with "paths" (the last one counts),
// or "paths" neither a list nor empty, is invalid; an empty value (null, false, 0,
// "", [], {}) selects nothing. Deeper than MAX_DEPTH is invalid; more than MAX_PATHS
// items or MAX_ELEMENTS values is too_many.
BatchBody read_body(std::string_view body);

}  // namespace server::batch_download
