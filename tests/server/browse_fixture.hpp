#pragma once
// A real server with one user, "ana", sharing: 0 = Fotos (changes allowed), 1 = a
// folder that no longer exists, 2 = Docs (read only). Fotos2 beside Fotos is not
// shared and holds a secret that must never come back.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "html_text.hpp"
#include "sandbox.hpp"
#include "server_test.hpp"

namespace testing_support {

inline constexpr const char* SECRET = "contenido-secreto-de-fotos2";

class BrowseServer : public ServerTest {
 protected:
  void SetUp() override {
    root = server.files() / "datos";
    fotos = root / "Fotos";
    docs = root / "Docs";
    std::filesystem::create_directories(fotos);
    std::filesystem::create_directories(docs);
    write_text(root / "Fotos2" / "secreto.txt", SECRET);
    write_text(root / "secreto.txt", SECRET);
    server.write_config(config());
    ASSERT_TRUE(server.start()) << server.output();
    cookie = server.signed_in_cookie("ana");
  }

  virtual nlohmann::ordered_json config() {
    return {{"users",
             {{{"username", "ana"},
               {"password", "clave"},
               {"folders",
                {{{"path", fotos.string()}, {"allow_uploads", true}},
                 {{"path", (root / "ya_no_existe").string()}, {"allow_uploads", true}},
                 {{"path", docs.string()}, {"allow_uploads", false}}}}}}}};
  }

  // The text of every match of group 1 of a pattern, in page order.
  static std::vector<std::string> all_of(const std::string& html, const std::string& pattern) {
    std::vector<std::string> found;
    std::regex re(pattern);
    for (std::sregex_iterator it(html.begin(), html.end(), re), end; it != end; ++it)
      found.push_back((*it)[1]);
    return found;
  }

  static std::vector<std::string> names_on(const std::string& html) {
    return all_of(html, "<div class=\"file-name\">([^<]*)</div>");
  }

  std::filesystem::path root, fotos, docs;
};

}  // namespace testing_support
