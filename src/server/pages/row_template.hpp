#pragma once
// A logic-less template for one repeated row, compiled once and rendered many times.
// The page engine takes ~100 ms for a folder of 10,000 rows; this renders the same
// markup, with the same escaping and the same standalone-line rule, in a few ms.
// Supported: {{field}} (HTML-escaped), {{#flag}}, {{^flag}}, {{/flag}}, {{! comment}}.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class RowTemplate {
 public:
  // Names are resolved here, so a misspelt tag fails at once instead of rendering
  // nothing. Throws std::runtime_error for unknown names or unbalanced sections.
  RowTemplate(std::string_view source, std::vector<std::string> fields,
              std::vector<std::string> flags);

  // Appends one row: values[i] for fields[i], flag bit i for flags[i].
  void render(std::string& out, std::span<const std::string_view> values,
              std::uint32_t flags) const;

 private:
  enum class Kind { text, newline, field, open, open_inverted, close };
  struct Piece {
    Kind kind;
    std::string text;       // for text and newline
    std::size_t index = 0;  // field or flag
    std::size_t close = 0;  // for open pieces: where the section ends
  };
  std::vector<Piece> pieces_;
};

}  // namespace server
