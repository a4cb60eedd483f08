#include "server/pages/explorer_page.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/http/url.hpp"
#include "server/pages/row_template.hpp"
#include "server/pages/script_string.hpp"
#include "server/pages/size_format.hpp"
#include "template_files.hpp"
#include "templates/templates.hpp"

namespace server {

namespace {

using templates::View;

// The fields and flags of pages/index_row.html.
constexpr std::array<std::string_view, 11> ROW_FIELDS = {
    "name",      "path",    "link",       "link_js",          "new_tab",
    "size_text", "menu_id", "menu_id_js", "absolute_link_js", "path_js",
    "name_js"};
enum Flag { IS_DIR, ALLOW_UPLOADS };

const RowTemplate& item_row() {
  static const RowTemplate ROW = [] {
    auto source = template_files::find("index_row.html");
    if (!source) throw std::runtime_error("plantilla ausente: index_row.html");
    return RowTemplate(*source, std::vector<std::string>(ROW_FIELDS.begin(), ROW_FIELDS.end()),
                       {"is_dir", "allow_uploads"});
  }();
  return ROW;
}

View breadcrumb(std::string_view current_path) {
  View crumbs{View::type::list};
  std::string running;
  while (!current_path.empty()) {
    auto slash = current_path.find('/');
    std::string_view segment = current_path.substr(0, slash);
    current_path =
        slash == std::string_view::npos ? std::string_view{} : current_path.substr(slash + 1);
    if (segment.empty()) continue;  // leading, trailing or doubled separators add nothing
    if (!running.empty()) running.push_back('/');
    running.append(segment);
    View crumb;
    crumb.set("segment", std::string(segment));
    crumb.set("link", link_path(running));
    crumbs.push_back(crumb);
  }
  return crumbs;
}

// The row of one kind with every field left as a slot, its name in double braces, for
// the page script to fill per item. The template's own text cannot hold two opening
// braces (they would open a tag), so every such pair in the row is a slot.
void append_row_prototype(std::string& out, bool is_dir, bool allow_uploads) {
  std::array<std::string, ROW_FIELDS.size()> slots;
  std::array<std::string_view, ROW_FIELDS.size()> values{};
  for (std::size_t i = 0; i < ROW_FIELDS.size(); ++i) {
    slots[i] = "{{" + std::string(ROW_FIELDS[i]) + "}}";
    values[i] = slots[i];
  }
  const std::uint32_t flags =
      (is_dir ? 1U << IS_DIR : 0U) | (allow_uploads ? 1U << ALLOW_UPLOADS : 0U);
  out.append(is_dir ? "<template id=\"item-row-folder\">" : "<template id=\"item-row-file\">");
  item_row().render(out, values, flags);
  out.append("</template>\n");
}

// {"folder": current path, "origin": origin, "items": [[name, is_dir, size text], ...]},
// an item's subpath added as a fourth value only where it is not the folder's path and
// its name (at the root). Every text is a script-safe literal, so the block can close
// neither itself nor the page around it.
void append_item_data(std::string& out, const ExplorerContext& context, std::string_view origin) {
  out.append("<script type=\"application/json\" id=\"item-data\">{\"folder\":");
  out.append(script_string_literal(context.current_path));
  out.append(",\"origin\":");
  out.append(script_string_literal(origin));
  out.append(",\"items\":[");
  for (std::size_t i = 0; i < context.items.size(); ++i) {
    const Item& item = context.items[i];
    if (i > 0) out.push_back(',');
    out.push_back('[');
    out.append(script_string_literal(item.name));
    out.append(item.is_dir ? ",true," : ",false,");
    out.append(script_string_literal(item.is_dir ? std::string("--")
                                                 : filesizeformat(static_cast<double>(item.size))));
    if (item.path != item_subpath(context.current_path, item.name)) {
      out.push_back(',');
      out.append(script_string_literal(item.path));
    }
    out.push_back(']');
  }
  out.append("]}</script>\n");
}

}  // namespace

std::string link_path(std::string_view subpath) {
  std::string link = "/";
  link.append(http::percent_encode_path(subpath));
  return link;
}

std::string render_explorer(const ExplorerContext& context, std::string_view origin) {
  // The item data of a big folder runs to hundreds of kilobytes; handing it through the
  // page engine would copy it several times, so the page is rendered around a marker
  // that no escaped value can contain ("<" is always escaped) and the data is put there.
  constexpr std::string_view ITEMS_MARKER = "<!--item-data-->";
  View view;
  view.set("item_data", std::string(ITEMS_MARKER));
  view.set("has_items", !context.items.empty());
  view.set("allow_uploads", context.allow_uploads);
  view.set("has_current_path", !context.current_path.empty());
  view.set("current_path_js", script_string_literal(context.current_path));
  view.set("breadcrumb", breadcrumb(context.current_path));
  view.set("has_parent", context.parent_path.has_value());
  if (context.parent_path) {
    view.set("parent_link", link_path(*context.parent_path));
    view.set("parent_link_js", script_string_literal(link_path(*context.parent_path)));
  }
  const std::string page = templates::render("index.html", view);

  const auto at = page.find(ITEMS_MARKER);
  if (at == std::string::npos || page.find(ITEMS_MARKER, at + 1) != std::string::npos)
    throw std::runtime_error("index.html debe contener {{{item_data}}} una sola vez");
  std::string html;
  html.reserve(page.size() + 1024 + context.items.size() * 48);
  html.append(page, 0, at);
  if (!context.items.empty()) {
    // Only the kinds of row this folder has.
    const auto is_folder = [](const Item& item) { return item.is_dir; };
    if (std::any_of(context.items.begin(), context.items.end(), is_folder))
      append_row_prototype(html, true, context.allow_uploads);
    if (!std::all_of(context.items.begin(), context.items.end(), is_folder))
      append_row_prototype(html, false, context.allow_uploads);
    append_item_data(html, context, origin);
  }
  html.append(page, at + ITEMS_MARKER.size());
  return html;
}

}  // namespace server
