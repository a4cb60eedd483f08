/*
 * Answers lookups on one request straight from its stored strings: every call scans the headers or
 * parses the query again, so nothing is cached and later edits to the fields show at once.
 */
#include "server/http/request.hpp"

#include "text/ascii.hpp"

namespace http {

const std::string* Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (text::iequals(key, name)) return &value;
  return nullptr;
}

std::optional<std::string> Request::query_value(std::string_view name) const {
  FormFields fields = parse_form_urlencoded(query);
  if (const std::string* value = fields.get(name)) return *value;
  return std::nullopt;
}

std::optional<std::string> Request::cookie(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (!text::iequals(key, "cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view pair = text::trim_blanks(rest.substr(0, semi));
      // The npos test matters: npos + 1 wraps to 0, and the loop would read the same pair forever.
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      auto eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      if (text::trim_blanks(pair.substr(0, eq)) != name) continue;
      std::string_view v = text::trim_blanks(pair.substr(eq + 1));
      // The size test spares a lone quote, which is both front and back; "ab" in quotes becomes
      // ab.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return std::nullopt;
}

}  // namespace http
