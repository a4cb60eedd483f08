#pragma once
// A real server with one user, "ana", who shares two folders: 0 allows changes, 1 does
// not. Beside them lies a folder nobody shares, to show that nothing outside changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server_process.hpp"

namespace testing_support {

struct Part {
  std::string name;
  std::optional<std::string> filename;  // nullopt: no filename parameter at all
  std::string content;
};

inline std::string multipart_body(const std::vector<Part>& parts, const std::string& boundary) {
  std::string body;
  for (const Part& p : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.filename) body += "; filename=\"" + *p.filename + "\"";
    body += "\r\nContent-Type: application/octet-stream\r\n\r\n" + p.content + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

inline void write_text(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FileOpsServer : public ::testing::Test {
 protected:
  static constexpr const char* BOUNDARY = "----celvara-test-boundary-7MA4YWxkTrZu0gW";

  void SetUp() override {
    share = server.files() / "share";
    locked = server.files() / "locked";
    outside = server.files() / "outside";
    std::filesystem::create_directories(share);
    std::filesystem::create_directories(locked);
    write_text(outside / "secreto.txt", "no tocar");
    write_text(locked / "x.txt", "solo lectura");
    server.write_config({{"users",
                          {{{"username", "ana"},
                            {"password", "clave"},
                            {"folders",
                             {{{"path", share.string()}, {"allow_uploads", true}},
                              {{"path", locked.string()}, {"allow_uploads", false}}}}}}}});
    ASSERT_TRUE(server.start()) << server.output();
    cookie = server.signed_in_cookie("ana");
  }

  // Signs in through the sign-in form, as a browser does, so activity entries have an
  // access record to join.
  void sign_in() {
    auto client = server.client();
    auto res =
        client.Post("/login", "username=ana&password=clave", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 302) << res->body;
    const std::string set_cookie = res->get_header_value("Set-Cookie");
    ASSERT_FALSE(set_cookie.empty());
    cookie = set_cookie.substr(0, set_cookie.find(';'));
  }

  // The activity entries of the newest access record, as [action, details] pairs.
  std::vector<std::pair<std::string, std::string>> activity() const {
    std::vector<std::pair<std::string, std::string>> entries;
    auto log = nlohmann::json::parse(server.settled_log(), nullptr, false);
    if (!log.is_array() || log.empty()) return entries;
    for (const auto& entry : log.front().value("activity", nlohmann::json::array()))
      entries.emplace_back(entry.value("action", ""), entry.value("details", ""));
    return entries;
  }

  httplib::Result post_form(const std::string& path, const std::string& body) {
    auto client = server.client();
    return client.Post(path, {{"Cookie", cookie}}, body, "application/x-www-form-urlencoded");
  }

  httplib::Result post_parts(const std::string& path, const std::vector<Part>& parts) {
    auto client = server.client();
    return client.Post(path, {{"Cookie", cookie}}, multipart_body(parts, BOUNDARY),
                       std::string("multipart/form-data; boundary=") + BOUNDARY);
  }

  httplib::Result post_json(const std::string& body) {
    auto client = server.client();
    return client.Post("/download_batch", {{"Cookie", cookie}}, body, "application/json");
  }

  // Leftovers of uploads anywhere in the shared folder.
  std::vector<std::string> upload_leftovers() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(share, ec))
      if (entry.path().filename().string().rfind(".celvara-upload-", 0) == 0)
        found.push_back(entry.path().string());
    return found;
  }

  ServerProcess server;
  std::filesystem::path share, locked, outside;
  std::string cookie;
};

}  // namespace testing_support
