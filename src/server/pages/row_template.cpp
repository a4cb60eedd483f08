/*
 * Turns a row's markup into a flat list of pieces, then replays that list for each row. The
 * constructor cuts the source at its tags, resolves names to indexes and links the opening piece
 * of each section to its closing one. Rendering walks the pieces once, appends to the caller's
 * string and jumps over sections whose flag doesn't match. Line breaks are pieces of their own,
 * because whether one is written depends on what its line came to hold.
 */
#include "server/pages/row_template.hpp"

#include <algorithm>
#include <stdexcept>

#include "text/ascii.hpp"
#include "text/html.hpp"

namespace server {

namespace {

// A linear search is enough, since names are looked up only while compiling; rendering uses the
// index alone.
std::size_t index_of(const std::vector<std::string>& names, std::string_view name) {
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end())
    throw std::runtime_error("etiqueta desconocida en la plantilla: " + std::string(name));
  return static_cast<std::size_t>(it - names.begin());
}

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), text::is_blank);
}

}  // namespace

RowTemplate::RowTemplate(std::string_view source, std::vector<std::string> fields,
                         std::vector<std::string> flags) {
  std::vector<std::size_t> open;  // positions of unclosed sections
  // "a\n\nb" becomes text, newline, newline, text: empty stretches get no text piece, but each
  // break is kept.
  auto add_text = [this](std::string_view text) {
    while (!text.empty()) {
      auto newline = text.find('\n');
      if (newline == std::string_view::npos) {
        pieces_.push_back({Kind::text, std::string(text)});
        return;
      }
      if (newline > 0) pieces_.push_back({Kind::text, std::string(text.substr(0, newline))});
      pieces_.push_back({Kind::newline, "\n"});
      text.remove_prefix(newline + 1);
    }
  };
  while (!source.empty()) {
    auto start = source.find("{{");
    // With no tag left, start is npos and substr takes the whole remainder, so the tail is stored
    // before the loop ends.
    add_text(source.substr(0, start));
    if (start == std::string_view::npos) break;
    auto end = source.find("}}", start + 2);
    if (end == std::string_view::npos)
      throw std::runtime_error("etiqueta sin cerrar en la plantilla");
    std::string_view tag = text::trim(source.substr(start + 2, end - start - 2), " ");
    source.remove_prefix(end + 2);
    if (tag.empty()) throw std::runtime_error("etiqueta vacía en la plantilla");
    const char sigil = tag.front();
    std::string_view name = text::trim(tag.substr(1), " ");
    switch (sigil) {
      case '!':
        break;
      case '#':
      case '^':
        // The stack holds positions, not pointers, as pieces_ may reallocate while it grows.
        open.push_back(pieces_.size());
        pieces_.push_back({sigil == '#' ? Kind::open : Kind::open_inverted, std::string(name),
                           index_of(flags, name)});
        break;
      case '/': {
        // Only the innermost open section may be closed, so sections nest but never cross. Until
        // then its piece keeps the name in text for this check.
        if (open.empty() || pieces_[open.back()].text != name)
          throw std::runtime_error("sección mal cerrada en la plantilla: " + std::string(name));
        pieces_[open.back()].text.clear();
        pieces_[open.back()].close = pieces_.size();
        pieces_.push_back({Kind::close, {}, 0});
        open.pop_back();
        break;
      }
      case '{':
      case '&':
      case '>':
      case '=':
        throw std::runtime_error("etiqueta no admitida en la plantilla: " + std::string(tag));
      default:
        pieces_.push_back({Kind::field, {}, index_of(fields, tag)});
    }
  }
  if (!open.empty()) throw std::runtime_error("sección sin cerrar en la plantilla");
}

void RowTemplate::render(std::string& out, std::span<const std::string_view> values,
                         std::uint32_t flags) const {
  // Lines are judged as the page engine judges them: a line that held a rendered
  // section tag and came out blank disappears with its line break.
  std::size_t line_start = out.size();
  // Starts afresh on each output line; blank lines without a section tag are kept.
  bool line_had_section = false;
  auto blank_line = [&] {
    return line_had_section && is_blank(std::string_view(out).substr(line_start));
  };
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    const Piece& piece = pieces_[i];
    switch (piece.kind) {
      case Kind::text:
        out.append(piece.text);
        break;
      case Kind::newline:
        if (blank_line()) {
          out.resize(line_start);
        } else {
          out.push_back('\n');
        }
        line_start = out.size();
        line_had_section = false;
        break;
      case Kind::field:
        text::append_html_escaped(out, values[piece.index]);
        break;
      case Kind::open:
      case Kind::open_inverted:
        // With flags 4 and index 2 the bit is 1, so {{#}} is shown and {{^}} is skipped; with
        // flags 0 it is the reverse.
        if (((flags >> piece.index) & 1U) == (piece.kind == Kind::open)) {
          line_had_section = true;
        } else {
          // The loop's increment then steps past the close piece too, so line_had_section stays as
          // it was.
          i = piece.close;  // a section not shown leaves no trace, not even its tags
        }
        break;
      case Kind::close:
        line_had_section = true;
        break;
    }
  }
  // A last line without a line break never meets a newline piece, so it is judged here.
  if (blank_line()) out.resize(line_start);
}

}  // namespace server
