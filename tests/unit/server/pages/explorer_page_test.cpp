// The explorer page as rendered: what shows where, that every inline handler hands the
// script exactly its path or link, and that the items reach the page script exactly,
// as data that can never end the script block, whatever characters they hold.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "html_text.hpp"
#include "server/pages/explorer_page.hpp"

using server::ExplorerContext;
using server::Item;
using testing_support::html_unescape;
using testing_support::string_arguments;

namespace {

// Every value of an attribute, HTML-unescaped, in page order.
std::vector<std::string> attribute_values(const std::string& html, const std::string& attribute) {
  std::vector<std::string> values;
  const std::string opener = " " + attribute + "=\"";
  for (auto at = html.find(opener); at != std::string::npos; at = html.find(opener, at + 1)) {
    const auto begin = at + opener.size();
    values.push_back(html_unescape(html.substr(begin, html.find('"', begin) - begin)));
  }
  return values;
}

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

constexpr const char* NASTY = "a\"b'c\\d<e>&f #1?x=%41 ñ\nz.txt\u2028";

// The item data block: its raw text, and its value as the page script parses it.
std::string item_data_text(const std::string& html) {
  const std::string opener = "<script type=\"application/json\" id=\"item-data\">";
  const auto begin = html.find(opener);
  if (begin == std::string::npos) return {};
  const auto start = begin + opener.size();
  return html.substr(start, html.find("</script>", start) - start);
}

nlohmann::json item_data(const std::string& html) {
  const std::string text = item_data_text(html);
  // Nothing in it can end the script element or start markup.
  EXPECT_EQ(text.find_first_of("<>&"), std::string::npos) << text;
  EXPECT_EQ(text.find("\u2028"), std::string::npos) << text;
  return nlohmann::json::parse(text);
}

// The rows of each kind the page carries for its script, by template id.
std::vector<std::string> row_kinds(const std::string& html) {
  std::vector<std::string> ids;
  const std::string opener = "<template id=\"";
  for (auto at = html.find(opener); at != std::string::npos; at = html.find(opener, at + 1)) {
    const auto begin = at + opener.size();
    ids.push_back(html.substr(begin, html.find('"', begin) - begin));
  }
  return ids;
}

std::string row_kind(const std::string& html, const std::string& id) {
  const auto at = html.find("<template id=\"" + id + "\">");
  if (at == std::string::npos) return {};
  return html.substr(at, html.find("</template>", at) - at);
}

}  // namespace

TEST(ExplorerPage, HandlersAndItemDataCarryTheExactPathsAndNames) {
  ExplorerContext context;
  const std::string folder = "0/Año's \"<dir>\" & #?%";
  context.current_path = folder;
  context.parent_path = "0";
  context.allow_uploads = true;
  // A backslash reads as a separator, so that path is not the folder's and the name.
  const std::string odd_path = folder + "/" + NASTY;
  context.items = {{"Sub \"<x>\"", true, folder + "/Sub \"<x>\"", 0},
                   {NASTY, false, odd_path, 2048},
                   {"vacío.txt", false, folder + "/vacío.txt", 0}};
  const std::string html = server::render_explorer(context, "http://192.168.1.5:8080/\"<o>");

  // Nothing a name holds ends up as markup.
  EXPECT_EQ(html.find("<dir>"), std::string::npos);
  EXPECT_EQ(html.find("<e>"), std::string::npos);
  EXPECT_EQ(html.find("<x>"), std::string::npos);
  EXPECT_EQ(html.find("<o>"), std::string::npos);

  // The handlers the server still writes itself.
  struct Case {
    std::string function;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"handleRowClick", {"/0"}},  // the up row leads to the parent
      {"createFolder", {folder}},
      {"uploadFiles", {folder}},
  };
  for (const Case& c : cases) {
    auto calls = calls_of(html, c.function);
    ASSERT_FALSE(calls.empty()) << c.function;
    EXPECT_EQ(string_arguments(calls[0]), c.args) << calls[0];
  }
  EXPECT_TRUE(calls_of(html, "handleRowClick")[0].ends_with(", false)"));

  // The items, in order, as [name, is_dir, size text], with a subpath only where the
  // script could not make it from the folder's and the name.
  const nlohmann::json data = item_data(html);
  EXPECT_EQ(data["folder"], folder);
  EXPECT_EQ(data["origin"], "http://192.168.1.5:8080/\"<o>");
  ASSERT_EQ(data["items"].size(), 3u);
  EXPECT_EQ(data["items"][0], (nlohmann::json{"Sub \"<x>\"", true, "--"}));
  EXPECT_EQ(data["items"][1], (nlohmann::json{NASTY, false, "2.05 kB", odd_path}));
  EXPECT_EQ(data["items"][2], (nlohmann::json{"vacío.txt", false, "0 Bytes"}));

  // One row of each kind, every value left as a slot for the script.
  EXPECT_EQ(row_kinds(html), (std::vector<std::string>{"item-row-folder", "item-row-file"}));
  const std::string file_row = row_kind(html, "item-row-file");
  for (const char* slot :
       {"onclick=\"handleRowClick(event, {{link_js}}, {{new_tab}})\"", "value=\"{{path}}\"",
        "<div class=\"file-name\"><a class=\"file-link\" href=\"{{link}}\" "
        "target=\"_blank\">{{name}}</a></div>",
        "<div class=\"file-size\">{{size_text}}</div>", "id=\"{{menu_id}}\"",
        "href=\"{{link}}?download=1\"", "copyLink(event, {{absolute_link_js}})",
        "renameItem(event, {{path_js}}, {{name_js}})"})
    EXPECT_NE(file_row.find(slot), std::string::npos) << slot;
  EXPECT_EQ(file_row.find("Abrir carpeta"), std::string::npos);
  const std::string folder_row = row_kind(html, "item-row-folder");
  EXPECT_NE(folder_row.find("Abrir carpeta"), std::string::npos);
  EXPECT_EQ(folder_row.find("Descargar archivo"), std::string::npos);
  // The rows go at the end of the body, never into the file list itself, whose last
  // row must be its last child.
  EXPECT_GT(html.find("<template"), html.find("<div id=\"multi-action-bar\""));
}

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
  EXPECT_EQ(count(html, "Abrir carpeta"), 1u);  // in the one kind of row, a folder
  EXPECT_EQ(row_kinds(html), std::vector<std::string>{"item-row-folder"});
  EXPECT_NE(html.find("Vista Cuadrícula"), std::string::npos);
  // At the root an item's subpath is its index, which the script cannot guess.
  EXPECT_EQ(item_data(html)["items"],
            nlohmann::json::parse(R"([["Fotos", true, "--", "0"], ["C:/", true, "--", "2"]])"));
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
  const Case cases[] = {
      {"0", false, {}, true, {"/0"}},
      {"0/Fotos/Viaje",
       true,
       {{"a.jpg", false, "0/Fotos/Viaje/a.jpg", 0}},
       false,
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
    EXPECT_EQ(item_data_text(html).empty(), c.empty_state);  // no data, no rows to make
    EXPECT_EQ(row_kinds(html).empty(), c.empty_state);
    EXPECT_NE(html.find("Seleccionar"), std::string::npos);
    EXPECT_EQ(html.find("Nueva Carpeta") != std::string::npos, c.allow_uploads);
    EXPECT_EQ(html.find("Eliminar") != std::string::npos, c.allow_uploads && !c.items.empty());
    EXPECT_EQ(html.find("dropdown-divider\"") != std::string::npos,
              c.allow_uploads && !c.items.empty());
    // An empty parent is the root: the up row leads to "/".
    auto rows = calls_of(html, "handleRowClick");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(string_arguments(rows[0]), std::vector<std::string>{"/"});

    std::vector<std::string> crumbs;
    std::regex crumb("<span>/</span>\\s*<a href=\"([^\"]*)\">");
    for (std::sregex_iterator it(html.begin(), html.end(), crumb), end; it != end; ++it)
      crumbs.push_back((*it)[1]);
    EXPECT_EQ(crumbs, c.crumbs);
    if (!c.items.empty() && !c.items[0].is_dir) {
      EXPECT_NE(html.find("0 Bytes"), std::string::npos);
    }
  }
}
