// The row renderer must give exactly what the page engine gives for the same template
// and values; the engine itself is the reference here.
#include <gtest/gtest.h>

#include <kainjow/mustache.hpp>

#include "server/pages/row_template.hpp"
#include "template_files.hpp"
#include "templates/templates.hpp"
#include "text/html.hpp"

namespace {

// Position is what ties these lists to the rest: value i belongs to field i, and bit i of the
// flags to flag i. Bits 2, for example, means allow_uploads without is_dir. Reordering a list
// changes the meaning of the values and bits passed with it.
const std::vector<std::string> FIELDS = {"name", "path"};
const std::vector<std::string> FLAGS = {"is_dir", "allow_uploads"};

// Builds the expected text. Each flag is set even when false, so both kinds of section, {{#...}}
// and {{^...}}, see a definite value.
std::string with_engine(const std::string& source, const std::vector<std::string>& fields,
                        const std::vector<std::string>& values,
                        const std::vector<std::string>& flags, std::uint32_t bits) {
  kainjow::mustache::mustache page{source};
  // The engine escapes with the server's own function, so the expected text has the same entities
  // as the rest of the server and not the engine's defaults.
  page.set_custom_escape([](const std::string& s) { return text::html_escape(s); });
  kainjow::mustache::data view;
  for (std::size_t i = 0; i < fields.size(); ++i) view.set(fields[i], values[i]);
  for (std::size_t i = 0; i < flags.size(); ++i) view.set(flags[i], ((bits >> i) & 1U) != 0);
  return page.render(view);
}

std::string with_rows(const std::string& source, const std::vector<std::string>& fields,
                      const std::vector<std::string>& values, const std::vector<std::string>& flags,
                      std::uint32_t bits) {
  server::RowTemplate row(source, fields, flags);
  // These views point into the caller's strings, which must outlive the render call.
  std::vector<std::string_view> views(values.begin(), values.end());
  std::string out = "prefijo\n";  // rendering appends
  row.render(out, views, bits);
  // The prefix is 8 bytes, seven letters and the line end, so this leaves only what the row added.
  return out.substr(8);
}

}  // namespace

TEST(RowTemplate, MatchesTheEngineOnLineAndSectionShapes) {
  // Mustache drops a line that holds nothing but a section tag or a comment, along with its indent
  // and line end, but keeps a line that holds a value or other text. The shapes mix both kinds,
  // with nested sections, two tags on one line, blanks after a tag and a last line without a line
  // end.
  const std::string shapes[] = {
      "A\n  {{#is_dir}}\n  B {{name}}\n  {{/is_dir}}\nC\n",
      "{{#is_dir}}dir{{/is_dir}}{{^is_dir}}file{{/is_dir}} {{name}}\n",
      "  {{^is_dir}}\n\t{{#allow_uploads}}\n  x{{path}}\n  {{/allow_uploads}}\n  {{/is_dir}}\nend",
      "  {{name}}\n  {{#allow_uploads}}{{/allow_uploads}}\n\n{{! nota }}z\n",
      "<a>{{#allow_uploads}}\n</a>{{/allow_uploads}}   \n{{path}}",
      "sin etiquetas\n",
  };
  // The first value holds the characters that HTML escaping changes; the second is a lone blank,
  // which must not be trimmed or taken as absent.
  const std::vector<std::string> values = {"a<b>&\"c'", " "};
  for (const std::string& shape : shapes) {
    // Two flags give four combinations, 0 to 3, so each section is seen both shown and hidden.
    for (std::uint32_t bits = 0; bits < 4; ++bits) {
      EXPECT_EQ(with_rows(shape, FIELDS, values, FLAGS, bits),
                with_engine(shape, FIELDS, values, FLAGS, bits))
          << shape << " flags " << bits;
    }
  }
}

TEST(RowTemplate, MatchesTheEngineOnTheExplorerRow) {
  auto source = template_files::find("index_row.html");
  ASSERT_TRUE(source);
  // The rows below list their values in exactly this order, eleven for each row.
  const std::vector<std::string> fields = {"name",    "path",       "link",
                                           "link_js", "new_tab",    "size_text",
                                           "menu_id", "menu_id_js", "absolute_link_js",
                                           "path_js", "name_js"};
  const std::vector<std::vector<std::string>> rows = {
      {"Fotos", "0", "/0", "\"/0\"", "false", "--", "drop-1", "\"drop-1\"", "\"http://h/0\"",
       "\"0\"", "\"Fotos\""},
      {"a\"b'<c>&.txt", "0/a\"b'<c>&.txt", "/0/a%22b%27%3Cc%3E%26.txt",
       "\"/0/a%22b%27%3Cc%3E%26.txt\"", "true", "1.00 kB", "drop-2", "\"drop-2\"",
       "\"http://h/0/a%22b%27%3Cc%3E%26.txt\"", "\"0/a\\u0022b\\u0027\\u003cc\\u003e\\u0026.txt\"",
       "\"a\\u0022b\\u0027\\u003cc\\u003e\\u0026.txt\""},
  };
  for (const auto& values : rows)
    for (std::uint32_t bits = 0; bits < 4; ++bits)
      EXPECT_EQ(with_rows(std::string(*source), fields, values, FLAGS, bits),
                with_engine(std::string(*source), fields, values, FLAGS, bits))
          << values[0] << " flags " << bits;
}

// The error has to come from the constructor, before any row is rendered. The list covers an
// unknown name, sections left open, closed without opening or closed by another name, an unescaped
// value, a partial, an unfinished tag and an empty one.
TEST(RowTemplate, RefusesTemplatesItCannotRenderFaithfully) {
  const std::string bad[] = {
      "{{nombre}}", "{{#is_dir}}x", "x{{/is_dir}}", "{{#is_dir}}{{/allow_uploads}}",
      "{{{name}}}", "{{> parte}}",  "{{name",       "{{}}"};
  for (const std::string& source : bad)
    EXPECT_THROW(server::RowTemplate(source, FIELDS, FLAGS), std::runtime_error) << source;
}
