// The explorer page as rendered: what shows where, and that every inline handler hands
// the script exactly the item's path, name or link, whatever characters they hold.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "server/explorer_page.hpp"

using server::ExplorerContext;
using server::Item;

namespace {

// Undoes the escaping in one pass from left to right and never looks again at what it wrote, so
// "&amp;lt;" gives "&lt;" and not "<". An entity that is not in the table stays as it is.
std::string html_unescape(std::string text) {
  const std::pair<std::string, std::string> entities[] = {
      {"&#34;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, ch] : entities) {
      if (text.compare(i, entity.size(), entity) == 0) {
        out += ch;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Every value of an attribute, HTML-unescaped, in page order.
std::vector<std::string> attribute_values(const std::string& html, const std::string& attribute) {
  std::vector<std::string> values;
  // The blank in front keeps "value" from matching the end of a longer name such as data-value.
  const std::string opener = " " + attribute + "=\"";
  for (auto at = html.find(opener); at != std::string::npos; at = html.find(opener, at + 1)) {
    const auto begin = at + opener.size();
    // The next double quote ends the value, so this relies on the page escaping the quotes inside
    // it; a raw one would cut the value short and the comparison would fail.
    values.push_back(html_unescape(html.substr(begin, html.find('"', begin) - begin)));
  }
  return values;
}

// The string arguments of a handler call such as f(event, "a", "b"), read as script does.
std::vector<std::string> string_arguments(const std::string& call) {
  std::vector<std::string> args;
  for (std::size_t i = 0; i < call.size(); ++i) {
    if (call[i] != '"') continue;
    // Looks for the closing quote and steps over the character after a backslash, so an escaped
    // quote does not end the string.
    std::size_t end = i + 1;
    while (end < call.size() && call[end] != '"') end += call[end] == '\\' ? 2 : 1;
    // Parsed as JSON with its quotes, so escapes turn back into the characters they stand for. A
    // string that is not valid JSON throws, which fails the test.
    args.push_back(nlohmann::json::parse(call.substr(i, end - i + 1)).get<std::string>());
    i = end;
  }
  return args;
}

// The onclick handlers come first and the onchange ones after them, so the result follows page
// order only within each attribute. The "(" keeps a function whose name merely begins the same
// from matching.
std::vector<std::string> calls_of(const std::string& html, const std::string& function) {
  std::vector<std::string> calls;
  for (const std::string& handler : attribute_values(html, "onclick"))
    if (handler.starts_with(function + "(")) calls.push_back(handler);
  for (const std::string& handler : attribute_values(html, "onchange"))
    if (handler.starts_with(function + "(")) calls.push_back(handler);
  return calls;
}

std::size_t count(const std::string& html, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = html.find(needle); at != std::string::npos; at = html.find(needle, at + 1)) ++n;
  return n;
}

// Quotes and the backslash try the script strings, the angle brackets and & try the HTML, and the
// blank, #, ?, %, ñ and line feed try the links. The %41 must survive as those three characters
// and not turn into A.
constexpr const char* NASTY = "a\"b'c\\d<e>&f #1?x=%41 ñ\nz.txt";

}  // namespace

// Reads each handler back in the order a browser does, first the HTML escapes and then the script
// strings, and compares the result with the raw path, name or link.
TEST(ExplorerPage, HandlersReceiveTheExactPathNameAndLink) {
  ExplorerContext context;
  const std::string folder = "0/Año's \"<dir>\" & #?%";
  context.current_path = folder;
  context.parent_path = "0";
  context.allow_uploads = true;
  context.items = {{NASTY, false, folder + "/" + NASTY, 2048}};
  const std::string html = server::render_explorer(context, "http://192.168.1.5:8080");

  // Nothing a name holds ends up as markup.
  EXPECT_EQ(html.find("<dir>"), std::string::npos);
  EXPECT_EQ(html.find("<e>"), std::string::npos);

  const std::string path = folder + "/" + NASTY;
  // Slashes stay as separators while the special bytes are percent-encoded: ñ is the two UTF-8
  // bytes C3 B1, and the name's own % becomes %25, so %41 is sent as %2541.
  const std::string link =
      "/0/A%C3%B1o%27s%20%22%3Cdir%3E%22%20%26%20%23%3F%25/a%22b%27c%5Cd%3Ce%3E%26f%20%231%3Fx%3D%2541%20%C3%B1%0Az.txt";
  struct Case {
    std::string function;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"handleRowClick", {"/0"}},  // the up row leads to the parent
      {"renameItem", {path, NASTY}},
      {"deleteItem", {path}},
      {"copyLink", {"http://192.168.1.5:8080" + link}},
      {"createFolder", {folder}},
      {"uploadFiles", {folder}},
      {"toggleDropdown", {"drop-1"}},
  };
  for (const Case& c : cases) {
    // Only the first call of each function is compared here. For handleRowClick that is the up
    // row; the file's own row is checked after the loop.
    auto calls = calls_of(html, c.function);
    ASSERT_FALSE(calls.empty()) << c.function;
    EXPECT_EQ(string_arguments(calls[0]), c.args) << calls[0];
  }
  auto rows = calls_of(html, "handleRowClick");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(string_arguments(rows[1]), std::vector<std::string>{link});
  EXPECT_TRUE(rows[1].ends_with(", true)")) << rows[1];  // a file opens in a new tab
  EXPECT_TRUE(rows[0].ends_with(", false)")) << rows[0];

  // Plain links carry the same encoded path; the check box carries the subpath itself.
  auto hrefs = attribute_values(html, "href");
  EXPECT_NE(std::find(hrefs.begin(), hrefs.end(), link + "?download=1"), hrefs.end());
  EXPECT_NE(std::find(hrefs.begin(), hrefs.end(), link), hrefs.end());
  auto values = attribute_values(html, "value");
  // The whole list is compared, so the file's check box must be the only element with a value
  // attribute.
  EXPECT_EQ(values, std::vector<std::string>{path});
  // Sizes count in thousands: 2048 / 1000 is 2.048, shown as 2.05.
  EXPECT_NE(html.find("2.05 kB"), std::string::npos);
}

// The paths and allow_uploads keep their defaults, and the labels for creating, uploading,
// selecting, going up, renaming and downloading must all be absent.
TEST(ExplorerPage, RootShowsFoldersWithoutChangesOrSelection) {
  ExplorerContext context;
  context.items = {{"Fotos", true, "0", 0}, {"C:/", true, "2", 0}};
  const std::string html = server::render_explorer(context, "http://h");
  EXPECT_EQ(html.find("Nueva Carpeta"), std::string::npos);
  EXPECT_EQ(html.find("Subir Archivos"), std::string::npos);
  EXPECT_EQ(html.find("Seleccionar"), std::string::npos);
  EXPECT_EQ(html.find("Subir un nivel"), std::string::npos);
  EXPECT_EQ(html.find("Renombrar"), std::string::npos);
  EXPECT_EQ(html.find("Descargar archivo"), std::string::npos);
  EXPECT_EQ(count(html, "Abrir carpeta"), 2u);
  EXPECT_EQ(count(html, "Copiar enlace web"), 2u);
  EXPECT_NE(html.find("Vista Cuadrícula"), std::string::npos);
  EXPECT_EQ(count(html, "<div class=\"file-size\">--</div>"), 2u);
  // The menu ids count from 1 in item order.
  EXPECT_NE(html.find("id=\"drop-1\""), std::string::npos);
  EXPECT_NE(html.find("id=\"drop-2\""), std::string::npos);
  // The link comes from the item's path, "2", and not from the name shown, "C:/".
  EXPECT_NE(html.find("href=\"/2\""), std::string::npos);
  // The breadcrumb is "Inicio" alone.
  EXPECT_EQ(count(html, "<span>/</span>"), 0u);
}

TEST(ExplorerPage, FolderStatesFollowTheContext) {
  struct Case {
    std::string current_path;
    bool allow_uploads;
    std::vector<Item> items;
    bool empty_state;
    std::vector<std::string> crumbs;  // breadcrumb links after "Inicio"
  };
  // Each breadcrumb link adds one segment to the one before. Empty segments are dropped, so
  // "/0//Fotos/" gives the same links as "0/Fotos" would: "/0" and "/0/Fotos".
  const Case cases[] = {
      {"0", false, {}, true, {"/0"}},
      {"0/Fotos/Viaje", true, {{"a.jpg", false, "0/Fotos/Viaje/a.jpg", 0}}, false,
       {"/0", "/0/Fotos", "/0/Fotos/Viaje"}},
      {"/0//Fotos/", false, {{"b", true, "/0//Fotos/b", 0}}, false, {"/0", "/0/Fotos"}},
  };
  for (const Case& c : cases) {
    ExplorerContext context;
    context.current_path = c.current_path;
    context.parent_path = "";
    context.allow_uploads = c.allow_uploads;
    context.items = c.items;
    const std::string html = server::render_explorer(context, "http://h");
    SCOPED_TRACE(c.current_path);
    EXPECT_EQ(html.find("Esta carpeta está vacía") != std::string::npos, c.empty_state);
    EXPECT_NE(html.find("Seleccionar"), std::string::npos);
    EXPECT_EQ(html.find("Nueva Carpeta") != std::string::npos, c.allow_uploads);
    // Deleting belongs to an item's menu, so it takes both the permission and at least one item;
    // the empty first case and the read-only third case must not show it.
    EXPECT_EQ(html.find("Eliminar") != std::string::npos, c.allow_uploads && !c.items.empty());
    EXPECT_EQ(html.find("dropdown-divider\"") != std::string::npos, c.allow_uploads && !c.items.empty());
    // An empty parent is the root: the up row leads to "/".
    auto rows = calls_of(html, "handleRowClick");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(string_arguments(rows[0]), std::vector<std::string>{"/"});

    std::vector<std::string> crumbs;
    // Captures the address of each link that follows a "/" separator, which leaves out "Inicio",
    // as it has none before it.
    std::regex crumb("<span>/</span>\\s*<a href=\"([^\"]*)\">");
    for (std::sregex_iterator it(html.begin(), html.end(), crumb), end; it != end; ++it)
      crumbs.push_back((*it)[1]);
    EXPECT_EQ(crumbs, c.crumbs);
    // Only the second case holds a file. Its size of zero must still be written out, unlike a
    // folder's.
    if (!c.items.empty() && !c.items[0].is_dir) {
      EXPECT_NE(html.find("0 Bytes"), std::string::npos);
    }
  }
}
