#pragma once
// The explorer page ("index.html") from a listing: the render context turned into the
// logic-less view the template needs, and the items as compact data from which the
// page script makes the rows of index_row.html (a big folder's rows run to megabytes).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/files/listing.hpp"

namespace server {

struct ExplorerContext {
  std::vector<Item> items;
  std::string current_path;                // empty at the root
  std::optional<std::string> parent_path;  // absent at the root
  bool allow_uploads = false;
};

// "/" followed by the subpath percent-encoded, "/" kept between segments.
std::string link_path(std::string_view subpath);

// The page's HTML. origin is the scheme and host the request came by ("http://host:port"),
// for the links that "Copiar enlace web" copies.
std::string render_explorer(const ExplorerContext& context, std::string_view origin);

}  // namespace server
