#pragma once
// Where a path really leads, links and junctions resolved, so that two spellings of
// one place (a link to it, "..", another letter case on Windows) compare as one.
#include <filesystem>

namespace platform {

// The absolute path with every link of its existing part resolved; a missing tail
// is kept as written (normalised). Lexically normal when nothing can be resolved.
std::filesystem::path real_path(const std::filesystem::path& path);

// Whether target is base or lies below it, element by element; both as real_path
// gives them. Letter case counts only where the file system tells it apart.
bool real_path_within(const std::filesystem::path& base, const std::filesystem::path& target);

}  // namespace platform
