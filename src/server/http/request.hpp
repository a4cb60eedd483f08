#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http/form.hpp"

namespace http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the handlers see it; nothing of the HTTP library leaks through.
struct Request {
  std::string method;     // as sent, e.g. "GET"
  std::string raw_path;   // path as sent, without the query
  std::string path;       // percent-decoded, valid UTF-8
  std::string query;      // raw query string, without "?"
  HeaderList headers;     // names in lower case, in arrival order
  std::string client_ip;  // peer of the socket, never taken from a header
  std::string subpath;    // the route's <subpath>, decoded; empty when it has none

  FormFields form;   // form-encoded body, for routes that read one
  std::string body;  // raw body, for routes that read one whole (JSON)

  // First header of that name (case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const;

  // Decoded value of a query parameter, or nullopt when absent or undecodable.
  std::optional<std::string> query_value(std::string_view name) const;

  // Value of a cookie from the Cookie headers, or nullopt.
  std::optional<std::string> cookie(std::string_view name) const;

  bool is_head() const { return method == "HEAD"; }
};

}  // namespace http
