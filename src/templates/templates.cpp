#include "templates/templates.hpp"

#include <algorithm>
#include <stdexcept>

#include "template_files.hpp"
#include "text/html.hpp"

namespace templates {

std::string render(std::string_view name, const View& view) {
  if (std::find(std::begin(TEMPLATES), std::end(TEMPLATES), name) == std::end(TEMPLATES))
    throw std::runtime_error("plantilla desconocida: " + std::string(name));
  auto source = template_files::find(name);
  if (!source) throw std::runtime_error("plantilla ausente: " + std::string(name));

  // A template object is not safe to share between request threads, so each render
  // parses its own; the pages are small.
  kainjow::mustache::mustache page{std::string(*source)};
  if (!page.is_valid()) throw std::runtime_error("plantilla inválida: " + page.error_message());
  page.set_custom_escape([](const std::string& s) { return text::html_escape(s); });

  View full = view;
  for (const auto& [file, bytes] : template_files::all()) {
    // A piece is included by its file name without the extension: {{> index_styles}}.
    std::string piece(file.substr(0, file.rfind('.')));
    std::string text(bytes);
    full.set(piece, kainjow::mustache::partial([text] { return text; }));
  }
  std::string html = page.render(full);
  if (!page.is_valid()) throw std::runtime_error("plantilla inválida: " + page.error_message());
  return html;
}

}  // namespace templates
