#pragma once
// A real server with one user, "ana", sharing: 0 = Fotos (changes allowed), 1 = a
// folder that no longer exists, 2 = Docs (read only). Fotos2 beside Fotos is not
// shared and holds a secret that must never come back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "server_process.hpp"

namespace testing_support {

inline constexpr const char* SECRET = "contenido-secreto-de-fotos2";

inline std::string html_unescape(const std::string& text) {
  const std::pair<std::string, std::string> entities[] = {
      {"&#34;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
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

// The string arguments of an inline handler call, read as the browser's script would.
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

class BrowseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    root = server.files() / "datos";
    fotos = root / "Fotos";
    docs = root / "Docs";
    std::filesystem::create_directories(fotos);
    std::filesystem::create_directories(docs);
    write(root / "Fotos2" / "secreto.txt", SECRET);
    write(root / "secreto.txt", SECRET);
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

  static void write(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  // GET of a path sent exactly as given (already encoded), with the session.
  httplib::Result get(const std::string& raw_path, httplib::Headers headers = {}) {
    auto client = server.client();
    client.set_url_encode(false);
    headers.emplace("Cookie", cookie);
    return client.Get(raw_path.c_str(), headers);
  }

  // Signs in through the form, so activity entries have an access record to join.
  void sign_in() {
    auto client = server.client();
    auto res = client.Post("/login", "username=ana&password=clave",
                           "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 302) << res->body;
    const std::string set_cookie = res->get_header_value("Set-Cookie");
    cookie = set_cookie.substr(0, set_cookie.find(';'));
  }

  // [action, details] of the newest access record's activity.
  std::vector<std::pair<std::string, std::string>> activity() const {
    std::vector<std::pair<std::string, std::string>> entries;
    auto log = nlohmann::json::parse(server.settled_log(), nullptr, false);
    if (!log.is_array() || log.empty()) return entries;
    for (const auto& entry : log.front().value("activity", nlohmann::json::array()))
      entries.emplace_back(entry.value("action", ""), entry.value("details", ""));
    return entries;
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

  ServerProcess server;
  std::filesystem::path root, fotos, docs;
  std::string cookie;
};

}  // namespace testing_support
