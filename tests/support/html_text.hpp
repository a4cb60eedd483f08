#pragma once
// Reading back what the pages escape, as a browser would for the entities they use.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

inline std::string html_unescape(const std::string& text) {
  const std::pair<std::string, std::string> entities[] = {{"&#34;", "\""},  {"&#39;", "'"},
                                                          {"&lt;", "<"},    {"&gt;", ">"},
                                                          {"&quot;", "\""}, {"&amp;", "&"}};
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

// The string arguments of an inline handler call such as f(event, "a", "b"), read as the
// browser's script would.
inline std::vector<std::string> string_arguments(const std::string& call) {
  std::vector<std::string> args;
  for (std::size_t i = 0; i < call.size(); ++i) {
    if (call[i] != '"') continue;
    std::size_t end = i + 1;
    while (end < call.size() && call[end] != '"') end += call[end] == '\\' ? 2 : 1;
    args.push_back(nlohmann::json::parse(call.substr(i, end - i + 1)).get<std::string>());
    i = end;
  }
  return args;
}

}  // namespace testing_support
