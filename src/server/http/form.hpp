#pragma once
// application/x-www-form-urlencoded bodies.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

struct FormFields {
  std::vector<std::pair<std::string, std::string>> fields;  // in body order

  // First value of the field, or nullptr when absent.
  const std::string* get(std::string_view name) const;
};

// Fields whose name or value does not decode (bad escape, invalid UTF-8) are dropped.
FormFields parse_form_urlencoded(std::string_view body);

}  // namespace http
