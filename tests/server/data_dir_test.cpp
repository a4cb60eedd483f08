// The data directory holds the session key, every password and the log. A signed-in
// user whose share holds it (the owner's home folder, the program's own folder of a
// portable install) or a link to it gets nothing of it on any route, and changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "explorer_items.hpp"
#include "file_ops_fixture.hpp"
#include "process_state.hpp"
#include "settings/config_codec.hpp"
#include "zip_reading.hpp"

namespace fs = std::filesystem;
using testing_support::names_in;
using testing_support::Part;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::ServerProcess;
using testing_support::write_text;

namespace {

// The same text goes into the multipart body and into its Content-Type header; the two must agree
// or the server cannot split the parts. It must not occur inside a part's data.
constexpr const char* BOUNDARY = "----celvara-datadir-boundary-3kQ";

// Every name and byte below dir but the log, which each sign-in rewrites.
std::map<std::string, std::string> contents(const fs::path& dir) {
  // Folders are stored with an empty value, so one that appears or vanishes still changes the map.
  // With the error code, a directory that cannot be opened gives an empty map instead of an
  // exception.
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec))
    if (entry.path().filename() != "security_log.json")
      found[entry.path().string()] = entry.is_regular_file() ? read_text(entry.path()) : "";
  return found;
}

// The owner shares the whole home folder, read only (0) and with changes allowed (1);
// the data directory is the usual one inside it, and the owner left two links to it.
class HomeShare : public testing_support::ServerTest {
 protected:
  void SetUp() override {
    home = server.files() / "casa";
    data = home / ".config" / "Celvara";
    fs::create_directories(data);
    write_text(home / "nota.txt", "nota");
    write_text(home / ".config" / "otra" / "x.txt", "x");
    fs::create_directory_symlink(data, home / "atajo");
    // Nothing here has written config.json yet; a symbolic link may be made before its target
    // exists.
    fs::create_symlink(data / "config.json", home / "clave");
    const nlohmann::ordered_json config = {
        {"port", server.port()},
        {"users",
         {{{"username", "ana"},
           {"password", "clave"},
           {"folders",
            {{{"path", home.string()}, {"allow_uploads", false}},
             {{"path", home.string()}, {"allow_uploads", true}}}}}}}};
    server.set_config_file(data / "config.json");
    server.write_config(config);
    {
      // The server has to start inside this block, while the variables point into casa: that is
      // what places its data directory at casa/.config/Celvara, within the shared folder.
      ScopedEnv xdg("XDG_CONFIG_HOME", (home / ".config").string());
      ScopedEnv user_home("HOME", home.string());
      ScopedEnv appdata("APPDATA", std::nullopt);
      ASSERT_TRUE(server.start()) << server.output();
    }
    sign_in();
    // A fatal failure inside sign_in() returns only from that function, so the set-up has to check
    // for it and stop by itself.
    if (HasFatalFailure()) return;
    // The set-up never writes secret.key; it is there once the server has started. It must not be
    // empty, because find() reports an empty string in any body and the leak checks would mean
    // nothing.
    key = read_text(data / "secret.key");
    ASSERT_FALSE(key.empty());
  }

  fs::path home, data;
  std::string key;
};

}  // namespace

TEST_F(HomeShare, NoRouteReadsOrChangesTheDataDirectory) {
  // The snapshot is taken after start and sign-in, and compared again after every probe, so the
  // trace names the very request that changed something.
  const auto before = contents(data);
  struct Probe {
    const char* method;
    std::string path;
    std::string body;  // a form, or a file part's name for uploads
    int status;
  };
  // Paths at or inside the data directory, links to it included, answer 404 as if nothing were
  // there, and so does giving its name to a new or renamed entry. Folders that contain it, such as
  // .config, are visible to the user, so changing them is refused with 403. The changes go through
  // folder 1, which allows them, so the refusal cannot come from a read-only share.
  const std::vector<Probe> probes = {
      {"GET", "/0/.config/Celvara", "", 404},
      {"GET", "/0/.config/Celvara/secret.key", "", 404},
      {"GET", "/0/.config/Celvara/config.json?download=1", "", 404},
      {"GET", "/0/.config/Celvara/security_log.json", "", 404},
      {"GET", "/0/.config/otra/../Celvara/secret.key", "", 404},
      {"GET", "/0/atajo", "", 404},
      {"GET", "/0/atajo/secret.key", "", 404},
      {"GET", "/0/clave", "", 404},
      {"UPLOAD", "/upload/1/.config/Celvara", "config.json", 404},
      {"UPLOAD", "/upload/1/atajo", "secret.key", 404},
      {"UPLOAD", "/upload/1/.config", "Celvara", 404},
      {"POST", "/mkdir/1/.config/Celvara", "folder_name=x", 404},
      {"POST", "/mkdir/1/.config", "folder_name=Celvara", 404},
      {"POST", "/mkdir/1/atajo", "folder_name=x", 404},
      {"POST", "/rename/1/.config/Celvara/secret.key", "new_name=k", 404},
      {"POST", "/rename/1/.config/Celvara", "new_name=x", 404},
      {"POST", "/rename/1/atajo", "new_name=x", 404},
      {"POST", "/rename/1/.config/otra", "new_name=Celvara", 404},
      {"POST", "/rename/1/.config", "new_name=x", 403},  // it would take the data along
      {"POST", "/delete/1/.config/Celvara/secret.key", "", 404},
      {"POST", "/delete/1/.config/Celvara", "", 404},
      {"POST", "/delete/1/clave", "", 404},
      {"POST", "/delete/1/.config", "", 403},
      {"POST", "/delete/1", "", 403},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(std::string(p.method) + " " + p.path);
    auto client = server.client();
    const std::string method = p.method;
    // "UPLOAD" is a label of this table, not an HTTP method: it sends a POST with a file part
    // whose name is the probe's body. Each GET carries an open range so that partial answers are
    // tried too; a served file would show up as 206 instead of 404.
    httplib::Result res =
        method == "GET" ? client.Get(p.path, {{"Cookie", cookie}, {"Range", "bytes=0-"}})
        : method == "UPLOAD"
            ? client.Post(p.path, {{"Cookie", cookie}},
                          testing_support::multipart_body({{"file", p.body, "pisado"}}, BOUNDARY),
                          std::string("multipart/form-data; boundary=") + BOUNDARY)
            : client.Post(p.path, {{"Cookie", cookie}}, p.body,
                          "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, p.status) << res->body.substr(0, 200);
    EXPECT_EQ(res->body.find(key), std::string::npos);
    // "clave" is both ana's password in config.json and the name of the link to that file, so an
    // answer that merely repeated the requested path would fail here too.
    EXPECT_EQ(res->body.find("clave"), std::string::npos);
    EXPECT_EQ(contents(data), before);
  }
  EXPECT_EQ(read_text(data / "secret.key"), key);
  // The neighbour otra must survive as well: the refused rename and delete of .config may not have
  // been carried out in part.
  EXPECT_TRUE(fs::exists(home / ".config" / "otra" / "x.txt"));
  RecordProperty("requests", static_cast<int>(probes.size()));
}

TEST_F(HomeShare, ListingsAndArchivesLeaveTheDataDirectoryOut) {
  auto client = server.client();
  auto page = client.Get("/0", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  auto names = testing_support::item_names(page->body);
  std::sort(names.begin(), names.end());
  // Both links, atajo and clave, are missing from the list, although they lie outside the data
  // directory themselves. .config stays because it holds other things, and the next page shows
  // only otra in it.
  EXPECT_EQ(names, (std::vector<std::string>{".config", "nota.txt"}));
  page = client.Get("/0/.config", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(testing_support::item_names(page->body), std::vector<std::string>{"otra"});

  struct Case {
    std::string paths;
    std::vector<std::string> names;
  };
  // Choosing the whole share puts its folder name in front, as in "casa/nota.txt"; choosing
  // .config makes names start there. In the second row three of the four paths lead to the data
  // directory: they are left out without a word, and the rest still arrives with status 200.
  const Case cases[] = {
      {R"(["0"])", {"casa/.config/otra/x.txt", "casa/nota.txt"}},
      {R"(["0/.config", "0/clave", "0/atajo", "0/.config/Celvara/secret.key"])",
       {".config/otra/x.txt"}},
  };
  for (const Case& c : cases) {
    auto zip = client.Post("/download_batch", {{"Cookie", cookie}}, R"({"paths":)" + c.paths + "}",
                           "application/json");
    ASSERT_TRUE(zip);
    ASSERT_EQ(zip->status, 200) << c.paths;
    auto read = testing_support::read_zip(zip->body);
    ASSERT_TRUE(read.ok) << read.error;
    auto names = testing_support::names_of(read);
    // The order of entries in the archive is not part of what is tested, so the names are sorted
    // before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.paths;
  }
}

// A portable install keeps config.json beside the program: sharing that folder shares
// nothing, and the root listing does not even show it.
TEST(PortableShare, TheProgramsOwnFolderIsNotServed) {
  ServerProcess server;
  // No separate config file is set here, so config.json sits directly in server.dir(), the same
  // folder that is shared. The share does not merely contain the data directory, as in HomeShare;
  // it is the data directory, so even "/0" answers 404.
  server.write_config(
      {{"users",
        {{{"username", "ana"},
          {"password", "clave"},
          {"folders", {{{"path", server.dir().string()}, {"allow_uploads", true}}}}}}}});
  ASSERT_TRUE(server.start()) << server.output();
  const std::string cookie = server.signed_in_cookie("ana");
  // The copy is taken after signing in, so the comparison at the end covers just the requests made
  // below.
  const std::string config_before = server.read_file("config.json");
  auto client = server.client();
  for (const char* path : {"/0", "/0/config.json", "/0/secret.key", "/0/security_log.json"}) {
    auto res = client.Get(path, {{"Cookie", cookie}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
  }
  auto res = client.Post("/upload/0", {{"Cookie", cookie}},
                         testing_support::multipart_body({{"file", "config.json", "{}"}}, BOUNDARY),
                         std::string("multipart/form-data; boundary=") + BOUNDARY);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  res = client.Post("/delete/0/secret.key", {{"Cookie", cookie}}, "",
                    "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(server.read_file("config.json"), config_before);
  // The status alone would not prove that the delete did nothing, so the file is looked for on
  // disk.
  EXPECT_TRUE(fs::exists(server.dir() / "secret.key"));
  auto root = client.Get("/", {{"Cookie", cookie}});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  // The only configured folder is the refused one. The root page still answers 200, but it must
  // not give away even the folder's name.
  EXPECT_EQ(root->body.find(server.dir().filename().string()), std::string::npos);
}
