/*
 * Runs a real server on a config written for each test and gives the test what it needs to change
 * files through it: a session cookie, the folders' paths and helpers that post request bodies.
 * SetUp lays out the folders, writes the config, starts the server and signs in, in that order, as
 * each step needs the one before. The post helpers then send that cookie from a new client per
 * request. Upload bodies are put together as plain text, so a test controls the exact bytes of
 * each name.
 */
#pragma once
// A real server with one user, "ana", who shares two folders: 0 allows changes, 1 does
// not. Beside them lies a folder nobody shares, to show that nothing outside changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sandbox.hpp"
#include "server_test.hpp"

namespace testing_support {

struct Part {
  std::string name;
  std::optional<std::string> filename;  // nullopt: no filename parameter at all
  std::string content;
};

// Names and contents go in unescaped, so a caller writes its own escapes and keeps the boundary
// out of the content.
inline std::string multipart_body(const std::vector<Part>& parts, const std::string& boundary) {
  std::string body;
  for (const Part& p : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.filename) body += "; filename=\"" + *p.filename + "\"";
    // The last CRLF belongs to the delimiter that follows, not to the content.
    body += "\r\nContent-Type: application/octet-stream\r\n\r\n" + p.content + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

class FileOpsServer : public ServerTest {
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
    // With ec, a share that cannot be opened gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(share, ec))
      if (entry.path().filename().string().rfind(".celvara-upload-", 0) == 0)
        found.push_back(entry.path().string());
    return found;
  }

  std::filesystem::path share, locked, outside;
};

}  // namespace testing_support
