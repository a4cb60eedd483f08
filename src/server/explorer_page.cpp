/*
 * Builds the HTML of a folder listing. render_explorer renders the page around a marker, then
 * append_item_rows writes one row per item straight into the final string where the marker stood.
 * Text bound for a script argument first becomes a script literal, and link_path makes the links
 * of rows, breadcrumb and parent alike. A missing row template or a page without exactly one
 * marker throws instead of giving a broken listing.
 */
#include "server/explorer_page.hpp"

#include <array>
#include <stdexcept>

#include "server/http/url.hpp"
#include "server/row_template.hpp"
#include "server/script_string.hpp"
#include "server/size_format.hpp"
#include "template_files.hpp"
#include "templates/templates.hpp"

namespace server {

namespace {

using templates::View;

// The fields and flags of pages/index_row.html, in the order the values are passed.
enum Field { NAME, PATH, LINK, LINK_JS, NEW_TAB, SIZE_TEXT, MENU_ID, MENU_ID_JS, ABSOLUTE_LINK_JS,
             // These index the values array, so a new field needs the same position here and in
             // the name list of item_row, before FIELD_COUNT.
             PATH_JS, NAME_JS, FIELD_COUNT };
// Bit positions, not masks: a folder in a listing that allows uploads gets 1 + 2 = 3.
enum Flag { IS_DIR, ALLOW_UPLOADS };

const RowTemplate& item_row() {
  // Parsed once, on the first call, even with several threads arriving together. If the template
  // is missing the exception leaves ROW unset, and the next call tries again.
  static const RowTemplate ROW = [] {
    auto source = template_files::find("index_row.html");
    if (!source) throw std::runtime_error("plantilla ausente: index_row.html");
    return RowTemplate(*source,
                       {"name", "path", "link", "link_js", "new_tab", "size_text", "menu_id",
                        "menu_id_js", "absolute_link_js", "path_js", "name_js"},
                       {"is_dir", "allow_uploads"});
  }();
  return ROW;
}

// For "a//b/" the segments are "a" and "b", and their links are made from "a" and "a/b".
View breadcrumb(std::string_view current_path) {
  View crumbs{View::type::list};
  std::string running;
  while (!current_path.empty()) {
    auto slash = current_path.find('/');
    std::string_view segment = current_path.substr(0, slash);
    current_path = slash == std::string_view::npos ? std::string_view{} : current_path.substr(slash + 1);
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

void append_item_rows(std::string& out, const ExplorerContext& context, std::string_view origin) {
  const RowTemplate& row = item_row();
  for (std::size_t i = 0; i < context.items.size(); ++i) {
    const Item& item = context.items[i];
    const std::string link = link_path(item.path);
    const std::string menu_id = "drop-" + std::to_string(i + 1);
    const std::string size_text = item.is_dir ? "--" : filesizeformat(static_cast<double>(item.size));
    // Handler arguments: script literals here, HTML-escaped as a whole by the row.
    const std::string link_js = script_string_literal(link);
    const std::string menu_id_js = script_string_literal(menu_id);
    // link already begins with a slash, so origin must not end in one.
    const std::string absolute_link_js = script_string_literal(std::string(origin) + link);
    const std::string path_js = script_string_literal(item.path);
    const std::string name_js = script_string_literal(item.name);
    // The array only holds views, so each string built above needs a name that lives until render
    // returns; a temporary assigned here would leave its view dangling.
    std::array<std::string_view, FIELD_COUNT> values{};
    values[NAME] = item.name;
    values[PATH] = item.path;
    values[LINK] = link;
    values[LINK_JS] = link_js;
    values[NEW_TAB] = item.is_dir ? "false" : "true";
    values[SIZE_TEXT] = size_text;
    values[MENU_ID] = menu_id;
    values[MENU_ID_JS] = menu_id_js;
    values[ABSOLUTE_LINK_JS] = absolute_link_js;
    values[PATH_JS] = path_js;
    values[NAME_JS] = name_js;
    std::uint32_t flags = (item.is_dir ? 1U << IS_DIR : 0U) | (context.allow_uploads ? 1U << ALLOW_UPLOADS : 0U);
    row.render(out, values, flags);
  }
}

}  // namespace

std::string link_path(std::string_view subpath) {
  std::string link = "/";
  link.append(http::percent_encode_path(subpath));
  return link;
}

std::string render_explorer(const ExplorerContext& context, std::string_view origin) {
  // The rows of a big folder run to megabytes; handing them through the page engine
  // would copy them several times, so the page is rendered around a marker that no
  // escaped value can contain ("<" is always escaped) and the rows are put in its place.
  constexpr std::string_view ROWS_MARKER = "<!--item-rows-->";
  View view;
  view.set("item_rows", std::string(ROWS_MARKER));
  view.set("has_items", !context.items.empty());
  view.set("allow_uploads", context.allow_uploads);
  view.set("has_current_path", !context.current_path.empty());
  view.set("current_path_js", script_string_literal(context.current_path));
  view.set("breadcrumb", breadcrumb(context.current_path));
  // Tests the optional and not its text, so an empty parent path still counts as a parent.
  view.set("has_parent", context.parent_path.has_value());
  if (context.parent_path)
    view.set("parent_link_js", script_string_literal(link_path(*context.parent_path)));
  const std::string page = templates::render("index.html", view);

  const auto at = page.find(ROWS_MARKER);
  // The second search starts just past the first match, so a hit there means the marker occurs
  // twice.
  if (at == std::string::npos || page.find(ROWS_MARKER, at + 1) != std::string::npos)
    throw std::runtime_error("index.html debe contener {{{item_rows}}} una sola vez");
  std::string html;
  // An estimate that spares regrowing: 100 items reserve 153600 bytes beyond the page. Longer rows
  // still fit, as append grows the string.
  html.reserve(page.size() + context.items.size() * 1536);
  html.append(page, 0, at);
  append_item_rows(html, context, origin);
  html.append(page, at + ROWS_MARKER.size());
  return html;
}

}  // namespace server
