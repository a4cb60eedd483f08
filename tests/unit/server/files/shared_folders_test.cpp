// The shared-folder namespace: whose folders a session sees, and how a subpath is
// resolved and confined (the status each refusal ends with).
#include <gtest/gtest.h>

#include <fstream>

#include "sandbox.hpp"
#include "server/core/context.hpp"
#include "server/files/shared_folders.hpp"
#include "server/http/http_error.hpp"

namespace fs = std::filesystem;

namespace {

class SharedFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "Fotos" / "2024");
    fs::create_directories(dir_ / "Fotos2");
    fs::create_directories(dir_ / "Docs");
    // The data directory beside the shares, as on a real PC.
    const fs::path data = dir_ / "Celvara";
    fs::create_directories(data);
    ctx_ = std::make_unique<server::ServerContext>(
        server::ServerPaths{data, data / "config.json", data / "log.json", data / "k"}, "key");
  }

  void write_config(const nlohmann::ordered_json& config) {
    std::ofstream(dir_ / "Celvara" / "config.json") << config.dump();
  }

  nlohmann::ordered_json two_folders() {
    return {{"users",
             {{{"username", "ana"},
               {"password", "x"},
               {"folders",
                {{{"path", (dir_ / "Fotos").string()}, {"allow_uploads", true}},
                 {{"path", (dir_ / "Docs").string() + "/"}}}}}}}};
  }

  static server::Session session_of(const std::string& name) {
    return server::Session(nlohmann::json{{"logged_in", true}, {"username", name}});
  }

  // The status get_target_info ends with, or 0 when it resolves.
  int status_of(std::string_view subpath, const std::string& user = "ana") {
    try {
      server::get_target_info(subpath, session_of(user), *ctx_);
      return 0;
    } catch (const http::HttpError& e) {
      return e.status();
    }
  }

  testing_support::TempDir dir_;
  std::unique_ptr<server::ServerContext> ctx_;
};

}  // namespace

TEST_F(SharedFolders, FindsTheFirstUserOfTheNameOrTheLegacyKeys) {
  nlohmann::ordered_json config = {{"users",
                                    {{{"username", "ana"}, {"folders", {{{"path", "/primero"}}}}},
                                     {{"username", "ana"}, {"folders", {{{"path", "/segundo"}}}}},
                                     {{"username", "sin_carpetas"}}}},
                                   {"username", "viejo"},
                                   {"folders", {{{"path", "/legado"}}}}};
  write_config(config);
  struct Case {
    std::string user;
    std::string first_path;  // empty: no folders
  };
  for (const Case& c : {Case{"ana", "/primero"}, Case{"viejo", "/legado"}, Case{"sin_carpetas", ""},
                        Case{"nadie", ""}, Case{"Ana", ""}}) {
    auto folders = server::get_user_folders(session_of(c.user), *ctx_);
    if (c.first_path.empty()) {
      EXPECT_TRUE(folders.empty()) << c.user;
    } else {
      ASSERT_FALSE(folders.empty()) << c.user;
      EXPECT_EQ(folders[0].path, c.first_path) << c.user;
    }
  }
  EXPECT_TRUE(server::get_user_folders(server::Session{}, *ctx_).empty());

  // An empty legacy name matches nobody, not even a session without a name.
  write_config({{"username", ""}, {"folders", {{{"path", "/legado"}}}}});
  EXPECT_TRUE(server::get_user_folders(session_of(""), *ctx_).empty());
}

TEST_F(SharedFolders, ResolvesInsideTheSharedFolder) {
  write_config(two_folders());
  auto info = server::get_target_info("/0/2024/", session_of("ana"), *ctx_);
  EXPECT_EQ(info.base, (dir_ / "Fotos").lexically_normal());
  EXPECT_EQ(info.target, (dir_ / "Fotos" / "2024").lexically_normal());
  EXPECT_TRUE(info.allow_uploads);

  info = server::get_target_info("0/2024/../a//b/./c.txt", session_of("ana"), *ctx_);
  EXPECT_EQ(info.target, (dir_ / "Fotos" / "a" / "b" / "c.txt").lexically_normal());

  info = server::get_target_info("1", session_of("ana"), *ctx_);
  EXPECT_FALSE(info.allow_uploads);  // absent means no
  EXPECT_EQ(info.target, info.base);
  // A base stored with a trailing separator still holds what is under it.
  EXPECT_EQ(status_of("1/informe.pdf"), 0);
}

TEST_F(SharedFolders, RefusesWithTheStatusOfEachFailure) {
  auto config = two_folders();
  config["users"][0]["folders"].push_back({{"allow_uploads", true}});  // index 2: no path
  config["users"][0]["folders"].push_back({{"path", ""}});             // index 3: empty path
  config["users"][0]["folders"].push_back("not an entry");             // index 4
  write_config(config);
  struct Case {
    std::string subpath;
    int status;
  };
  const Case cases[] = {
      {"", 400},
      {"/", 400},
      {"abc/x", 404},
      {"7/x", 404},
      {"-1", 404},
      {"+0", 404},
      {" 0", 404},
      {"0x1", 404},
      {"99999999999999999999", 404},
      {"0/..", 403},
      {"0/../Fotos2", 403},  // a sibling whose name begins with the folder's
      {"0/../Fotos2/x", 403},
      {"0/2024/../../Docs", 403},
      {"0/..\\Docs", 403},     // a backslash separates, as on Windows
      {"0//etc/passwd", 403},  // an absolute rest replaces the folder
      {"0/C:/Windows", 403},
      {"0/c:x", 403},
      {std::string("0/a\0b", 5), 400},
      {"0/\xff\xfe", 400},
      {"2", 500},
      {"3/x", 500},
      {"4", 500},
  };
  for (const Case& c : cases) EXPECT_EQ(status_of(c.subpath), c.status) << c.subpath;
  EXPECT_EQ(status_of("0", "nadie"), 404);
}

TEST_F(SharedFolders, FoldersTakenOnceResolveInThatReading) {
  write_config(two_folders());
  const server::UserFolders folders = server::get_user_folders(session_of("ana"), *ctx_);
  // The owner removes the shares while a request is under way.
  auto config = two_folders();
  config["users"][0]["folders"] = nlohmann::ordered_json::array();
  write_config(config);
  EXPECT_EQ(status_of("0/2024"), 404);
  EXPECT_EQ(server::resolve_target("0/2024", folders, *ctx_).target,
            (dir_ / "Fotos" / "2024").lexically_normal());
}

TEST_F(SharedFolders, ModifyPermissionFollowsAllowUploads) {
  write_config(two_folders());
  EXPECT_EQ(server::check_modify_permissions("0/2024", session_of("ana"), *ctx_),
            (dir_ / "Fotos" / "2024").lexically_normal());
  try {
    server::check_modify_permissions("1/x", session_of("ana"), *ctx_);
    ADD_FAILURE() << "uploads are not allowed in folder 1";
  } catch (const http::HttpError& e) {
    EXPECT_EQ(e.status(), 403);
  }
  // A truthy value that is not a boolean is not a permission.
  auto config = two_folders();
  config["users"][0]["folders"][1]["allow_uploads"] = "yes";
  write_config(config);
  EXPECT_FALSE(server::get_target_info("1", session_of("ana"), *ctx_).allow_uploads);
}
