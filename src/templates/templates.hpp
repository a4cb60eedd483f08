#pragma once
// The built-in page templates (TEMPLATES), rendered logic-less: the view is built in
// C++ and every {{value}} is HTML-escaped; {{> piece}} includes the embedded
// file piece.* (a page's styles and script live in files of their own).
#include <kainjow/mustache.hpp>
#include <string>
#include <string_view>

namespace templates {

using View = kainjow::mustache::data;

// The pages that may be rendered by name.
inline constexpr std::string_view TEMPLATES[] = {"index.html", "login.html"};

// Renders a page of TEMPLATES; throws std::runtime_error for an unknown name or a
// template that does not parse.
std::string render(std::string_view name, const View& view);

}  // namespace templates
