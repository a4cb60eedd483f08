#pragma once
// The items of an explorer page as its script reads them: the JSON block with the id
// item-data, each item [name, is_dir, size text] with its subpath as a fourth value
// where it is not the folder's subpath, "/" and the name.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testing_support {

struct PageItem {
  std::string name;
  bool is_dir = false;
  std::string size_text;
  std::string path;
  bool operator==(const PageItem&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PageItem& item) {
  return out << "{" << item.name << ", " << (item.is_dir ? "folder" : "file") << ", "
             << item.size_text << ", " << item.path << "}";
}

// The raw text of the data block; empty when the page has none (an empty folder).
inline std::string item_data_text(const std::string& html) {
  const std::string opener = "<script type=\"application/json\" id=\"item-data\">";
  const auto begin = html.find(opener);
  if (begin == std::string::npos) return {};
  const auto start = begin + opener.size();
  return html.substr(start, html.find("</script>", start) - start);
}

// The block as a script sees it: it must end only where the page ends it, so it may
// hold none of "<", ">" and "&" (nor a line separator that old engines end strings at).
inline void expect_script_safe(const std::string& data) {
  EXPECT_EQ(data.find_first_of("<>&"), std::string::npos) << data.substr(0, 300);
  EXPECT_EQ(data.find("\u2028"), std::string::npos);
  EXPECT_EQ(data.find("\u2029"), std::string::npos);
}

inline std::vector<PageItem> page_items(const std::string& html) {
  std::vector<PageItem> items;
  const std::string text = item_data_text(html);
  if (text.empty()) return items;
  expect_script_safe(text);
  const auto data = nlohmann::json::parse(text, nullptr, false);
  EXPECT_TRUE(data.is_object()) << text.substr(0, 300);
  if (!data.is_object()) return items;
  const std::string folder = data.value("folder", "");
  for (const auto& entry : data.value("items", nlohmann::json::array())) {
    PageItem item{entry.at(0).get<std::string>(),
                  entry.at(1).get<bool>(),
                  entry.at(2).get<std::string>(),
                  {}};
    if (entry.size() > 3) {
      item.path = entry.at(3).get<std::string>();
    } else {
      item.path = (folder.ends_with('/') ? folder : folder + "/") + item.name;
      std::replace(item.path.begin(), item.path.end(), '\\', '/');
    }
    items.push_back(std::move(item));
  }
  return items;
}

inline std::vector<std::string> item_names(const std::string& html) {
  std::vector<std::string> names;
  for (const PageItem& item : page_items(html)) names.push_back(item.name);
  return names;
}

}  // namespace testing_support
