#pragma once
// Reading back what the pages escape, as a browser would for the entities they use.
#include <string>
#include <utility>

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

}  // namespace testing_support
