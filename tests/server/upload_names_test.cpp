// Uploads against a folder that moves while they run, bodies that are no multipart form,
// and the names that only our own temporaries may have.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "explorer_items.hpp"
#include "file_ops_fixture.hpp"

namespace fs = std::filesystem;
using testing_support::connect_loopback;
using testing_support::eventually;
using testing_support::FileOpsServer;
using testing_support::names_in;
using testing_support::read_reply;
using testing_support::read_text;
using testing_support::send_all;
using testing_support::write_text;

namespace {

// The notes of uploads in progress in the data directory.
std::vector<std::string> notes_in(const fs::path& data_dir) {
  std::vector<std::string> found;
  for (const std::string& name : names_in(data_dir))
    if (name.starts_with("upload-in-progress-")) found.push_back(name);
  return found;
}

class UploadNames : public FileOpsServer {};

}  // namespace

// The folder an upload goes to is renamed while the bytes arrive: the upload ends in
// the renamed folder, or, cut off, leaves nothing there; either way its note goes
// only with its temporary.
TEST_F(UploadNames, AnUploadRacingARenameCompletesInTheRenamedFolderOrLeavesNothing) {
  const std::string head = std::string("--") + BOUNDARY +
                           "\r\nContent-Disposition: form-data; name=\"file\"; "
                           "filename=\"video.mp4\"\r\n\r\n";
  const std::string tail = std::string("\r\n--") + BOUNDARY + "--\r\n";
  const std::string half(2 * 1024 * 1024, 'v');
  struct Case {
    const char* what;
    bool completes;
  };
  for (const Case c : {Case{"completed", true}, Case{"cut off", false}}) {
    SCOPED_TRACE(c.what);
    fs::create_directories(share / "sub");
    int fd = connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    send_all(fd, "POST /upload/0/sub HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                     "\r\nContent-Type: multipart/form-data; boundary=" + BOUNDARY +
                     "\r\nContent-Length: " +
                     std::to_string(head.size() + 2 * half.size() + tail.size()) + "\r\n\r\n" +
                     head + half);
    ASSERT_TRUE(eventually([&] { return upload_leftovers().size() == 1; }));
    ASSERT_EQ(notes_in(server.dir()).size(), 1u);
    auto renamed = post_form("/rename/0/sub", "new_name=movida");
    ASSERT_TRUE(renamed);
    ASSERT_EQ(renamed->status, 200) << renamed->body;
    if (c.completes) {
      send_all(fd, half + tail);
      const std::string reply = read_reply(fd);
      EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 200);
      EXPECT_EQ(read_text(share / "movida" / "video.mp4"), half + half);
    }
    ::close(fd);
    EXPECT_TRUE(eventually([&] { return upload_leftovers().empty(); }))
        << testing::PrintToString(upload_leftovers());
    EXPECT_TRUE(eventually([&] { return notes_in(server.dir()).empty(); }));
    EXPECT_EQ(names_in(share / "movida"),
              c.completes ? std::vector<std::string>{"video.mp4"} : std::vector<std::string>{});
    fs::remove_all(share / "movida");
  }
}

// Whatever a body is when it is no multipart form, it has no part named `file`.
TEST_F(UploadNames, ABodyThatIsNoMultipartFormHasNoFilePart) {
  write_text(share / "keep.txt", "original");
  struct Case {
    const char* content_type;  // nullptr: none
    std::string body;
  };
  const Case cases[] = {
      {"application/x-www-form-urlencoded", "file=keep.txt"},
      {"application/json", R"({"file":"keep.txt"})"},
      {"text/plain", "keep.txt"},
      {"multipart/form-data", "--x\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n"},
      {nullptr, "file"},
  };
  for (const Case& c : cases) {
    const std::string type = c.content_type ? c.content_type : "";
    auto res = c.content_type
                   ? server.client().Post("/upload/0", {{"Cookie", cookie}}, c.body, c.content_type)
                   : server.client().Post("/upload/0", {{"Cookie", cookie}}, c.body, std::string());
    ASSERT_TRUE(res) << type;
    EXPECT_EQ(res->status, 400) << type;
    EXPECT_EQ(res->body, R"({"error":"No file part"})") << type;
  }
  EXPECT_EQ(names_in(share), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(read_text(share / "keep.txt"), "original");
}

// Only the exact form of our temporaries' names is hidden: a user's names that merely
// start alike are files and folders like any other, and the exact form cannot be
// given to anything, by upload, new folder or rename.
TEST_F(UploadNames, OnlyOurTemporariesNamesAreHiddenAndNoneCanBeMade) {
  const std::vector<std::string> alike = {".celvara-upload-abc", ".celvara-upload-notas.txt"};
  for (const std::string& name : alike) {
    auto res = post_parts("/upload/0", {{"file", name, "mio"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << name << ": " << res->body;
  }
  auto res = post_form("/mkdir/0", "folder_name=.celvara-upload-carpeta");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  auto page = server.client().Get("/0", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  auto shown = testing_support::item_names(page->body);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{".celvara-upload-abc", ".celvara-upload-carpeta",
                                             ".celvara-upload-notas.txt"}));
  for (const std::string& name : alike) {
    auto file = server.client().Get("/0/" + name, {{"Cookie", cookie}});
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200) << name;
    EXPECT_EQ(file->body, "mio") << name;
  }

  const auto before = names_in(share);
  const std::string ours = ".celvara-upload-77-aaaaaaaaaaaa-bbbbbbbbbbbb-cccccccccccc";
  res = post_parts("/upload/0", {{"file", ours, "escondido"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  res = post_form("/mkdir/0", "folder_name=" + ours);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500) << res->body;
  res = post_form("/rename/0/.celvara-upload-abc", "new_name=" + ours);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500) << res->body;
  EXPECT_EQ(names_in(share), before);
}
