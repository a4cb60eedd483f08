#include <algorithm>
#include <string>
#include <vector>

#include "platform/folder_trees.hpp"
#include "platform/folder_trees_listing.hpp"

namespace platform {

namespace {

using folder_trees::Name;

// The names of the folders seen may take this much; past it the walk gives up rather
// than hold more.
constexpr std::size_t MAX_FOLDER_NAME_UNITS = 4 * 1024 * 1024;

struct Node {
  std::size_t parent;
  Name name;
  std::size_t length;  // of the path relative to the top
};

Name relative_of(const std::vector<Node>& nodes, std::size_t index) {
  std::vector<std::size_t> chain;
  for (std::size_t at = index; at != 0; at = nodes[at].parent) chain.push_back(at);
  Name relative;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!relative.empty()) relative += std::filesystem::path::preferred_separator;
    relative += nodes[*it].name;
  }
  return relative;
}

}  // namespace

DeepestPath deepest_path(const std::filesystem::path& folder, std::size_t stop_at,
                         std::size_t max_entries, std::error_code& ec) {
  ec.clear();
  DeepestPath result;
  // Every folder seen stays as a node, for the paths of those below it.
  std::vector<Node> nodes{{0, Name(), 0}};
  std::vector<std::size_t> pending{0};
  std::size_t seen = 0, folder_name_units = 0;
  bool stop = false;
  while (!pending.empty() && !stop) {
    const std::size_t index = pending.back();
    pending.pop_back();
    const std::size_t base = nodes[index].length;
    std::error_code list_ec;
    folder_trees::list_below(
        folder, relative_of(nodes, index),
        [&](const Name& name, bool is_folder) {
          const std::size_t length = (index == 0 ? 0 : base + 1) + name.size();
          result.length = std::max(result.length, length);
          if (length >= stop_at) {
            stop = true;
            return false;
          }
          if (++seen > max_entries || folder_name_units > MAX_FOLDER_NAME_UNITS) {
            result.whole = false;
            stop = true;
            return false;
          }
          if (is_folder) {
            nodes.push_back({index, name, length});
            pending.push_back(nodes.size() - 1);
            folder_name_units += name.size();
          }
          return true;
        },
        list_ec);
    if (list_ec && index == 0) {
      ec = list_ec;
      return result;
    }
  }
  return result;
}

}  // namespace platform
