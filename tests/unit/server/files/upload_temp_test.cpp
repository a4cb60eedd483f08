// Upload temporaries: their names, their notes, and which of them a start removes.
#include "server/files/upload_temp.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/folder_handle.hpp"
#include "platform/run_id.hpp"
#include "sandbox.hpp"

namespace {

namespace fs = std::filesystem;
namespace upload_temp = server::upload_temp;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

// Makes a temporary in folder with some content, as an upload under way does.
upload_temp::Temp start_upload(const fs::path& data_dir, const fs::path& folder) {
  upload_temp::Temp temp;
  std::error_code ec;
  auto held = platform::FolderHandle::open(folder, ec);
  if (!held) return {};
  const int fd = upload_temp::create(data_dir, *held, temp, ec);
  if (fd < 0) return {};
  platform::write_all(fd, "la mitad", ec);
  platform::close_checked(fd, ec);
  return temp;
}

// A child process that starts an upload into each folder and never finishes any.
class Uploader {
 public:
  Uploader(const fs::path& data_dir, const std::vector<fs::path>& folders) {
    int ready[2], finish[2];
    if (::pipe(ready) != 0 || ::pipe(finish) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(finish[1]);  // else the end of the pipe never comes
      for (const fs::path& folder : folders) start_upload(data_dir, folder);
      (void)::write(ready[1], "r", 1);
      char c;
      (void)::read(finish[0], &c, 1);  // until told, or until the test is gone
      ::_exit(0);                      // no clean-up: as if killed mid-upload
    }
    ::close(ready[1]);
    ::close(finish[0]);
    char c;
    if (::read(ready[0], &c, 1) != 1) pid_ = -1;
    ::close(ready[0]);
    finish_ = finish[1];
  }
  ~Uploader() { end(); }
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  bool started() const { return pid_ > 0; }
  void end() {
    if (finish_ >= 0) ::close(finish_);
    finish_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int finish_ = -1;
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t temporaries_in(const fs::path& dir) {
  const auto names = names_in(dir);
  return std::count_if(names.begin(), names.end(),
                       [](const std::string& name) { return upload_temp::is_temp_name(name); });
}

TEST(UploadTempNames, OnlyOurPatternIsATemporary) {
  struct Case {
    const char* name;
    bool temp;
  };
  const Case cases[] = {
      {".celvara-upload-4242-r0n1d2x3y4z5-k2j4h5g6f7d8-q1w2e3r4t5y6", true},
      {".celvara-upload-1-000000000000-zzzzzzzzzzzz-999999999999", true},
      // A user's own names, however close, are files like any other.
      {".celvara-upload-abc", false},
      {".celvara-upload-notas.txt", false},
      {".celvara-upload-4242-k2j4h5g6f7d8-q1w2e3r4t5y6", false},
      {".celvara-upload-4242-r0n1d2x3y4z5-k2j4h5g6f7d8-q1w2e3r4t5y", false},
      {".celvara-upload-4242-r0n1d2x3y4z5-k2j4h5g6f7d8-q1w2e3r4t5y6-", false},
      {".celvara-upload-4242-R0N1D2X3Y4Z5-k2j4h5g6f7d8-q1w2e3r4t5y6", false},
      {".celvara-upload-x242-r0n1d2x3y4z5-k2j4h5g6f7d8-q1w2e3r4t5y6", false},
      {".celvara-upload--r0n1d2x3y4z5-k2j4h5g6f7d8-q1w2e3r4t5y6", false},
      {".celvara-upload-", false},
      {".celvara-upload-Foto.jpg", false},
      {".celvara-upload-4242.part", false},
      {"celvara-upload-4242", false},
      {"x.celvara-upload-4242", false},
      {".celvara-uploads", false},
      {"informe.pdf", false},
  };
  for (const Case& c : cases) EXPECT_EQ(upload_temp::is_temp_name(c.name), c.temp) << c.name;
}

class UploadTemp : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(data / "config.json", "{}");  // the data directory's own files stay
    fs::create_directories(folder_a);
    fs::create_directories(folder_b);
    write_text(folder_a / "foto.jpg", "de antes");
  }

  TempDir data_dir;
  TempDir shares;
  const fs::path& data = data_dir.path();
  fs::path folder_a = shares / "Fotos";
  fs::path folder_b = shares / "Docs con espacio";
};

TEST_F(UploadTemp, AStartRemovesWhatEndedServersLeftAndNothingElse) {
  Uploader ended(data, {folder_a, folder_b});
  ASSERT_TRUE(ended.started());
  ended.end();
  Uploader running(data, {folder_a});
  ASSERT_TRUE(running.started());
  const upload_temp::Temp own = start_upload(data, folder_a);
  ASSERT_FALSE(own.note.empty());
  // Looks like a temporary of ours, but no note names it.
  const std::string stranger = ".celvara-upload-1-aaaaaaaaaaaa-bbbbbbbbbbbb-q1w2e3r4t5y6";
  write_text(folder_a / stranger, "ajeno");
  ASSERT_EQ(temporaries_in(folder_a), 4u);
  ASSERT_EQ(temporaries_in(folder_b), 1u);

  EXPECT_EQ(upload_temp::remove_abandoned(data), 2u);
  EXPECT_EQ(temporaries_in(folder_a), 3u);  // the running one's, our own, the stranger
  EXPECT_EQ(temporaries_in(folder_b), 0u);
  EXPECT_TRUE(fs::exists(own.file));
  EXPECT_EQ(read_text(folder_a / "foto.jpg"), "de antes");

  // Once that server has ended too, its file goes at the next start.
  running.end();
  EXPECT_EQ(upload_temp::remove_abandoned(data), 1u);
  EXPECT_EQ(temporaries_in(folder_a), 2u);
  EXPECT_TRUE(fs::exists(own.file));
  EXPECT_TRUE(fs::exists(folder_a / stranger));
  EXPECT_EQ(upload_temp::remove_abandoned(data), 0u);
  EXPECT_EQ(names_in(data).size(), 2u);  // config.json and our own note
}

TEST_F(UploadTemp, AFinishedUploadLeavesNoNote) {
  upload_temp::Temp temp = start_upload(data, folder_a);
  ASSERT_FALSE(temp.file.empty());
  EXPECT_TRUE(upload_temp::is_temp(temp.file));
  EXPECT_EQ(temp.file.parent_path(), folder_a);
  EXPECT_EQ(names_in(data).size(), 2u);
  fs::rename(temp.file, folder_a / "foto.jpg");
  upload_temp::forget(temp);
  EXPECT_EQ(names_in(data), std::vector<std::string>{"config.json"});
  EXPECT_EQ(read_text(folder_a / "foto.jpg"), "la mitad");
}

TEST_F(UploadTemp, ANoteWhoseFolderIsGoneIsDropped) {
  const fs::path gone = shares / "USB";
  fs::create_directory(gone);
  Uploader ended(data, {gone});
  ASSERT_TRUE(ended.started());
  ended.end();
  fs::remove_all(gone);
  EXPECT_EQ(names_in(data).size(), 2u);
  EXPECT_EQ(upload_temp::remove_abandoned(data), 0u);
  EXPECT_EQ(names_in(data), std::vector<std::string>{"config.json"});
}

TEST_F(UploadTemp, WithoutRoomForANoteTheUploadStillGoes) {
  upload_temp::Temp temp = start_upload(data / "missing", folder_a);
  ASSERT_FALSE(temp.file.empty());
  EXPECT_TRUE(temp.note.empty());
  EXPECT_TRUE(upload_temp::is_temp(temp.file));
  EXPECT_EQ(read_text(temp.file), "la mitad");
}

TEST_F(UploadTemp, NoTemporaryWhereTheFolderTakesNone) {
  upload_temp::Temp temp;
  std::error_code ec;
  EXPECT_EQ(platform::FolderHandle::open(shares / "missing", ec), nullptr);
  EXPECT_TRUE(ec);
  // A folder removed while held takes no new file.
  const fs::path going = shares / "se_va";
  fs::create_directory(going);
  auto held = platform::FolderHandle::open(going, ec);
  ASSERT_NE(held, nullptr);
  fs::remove(going);
  EXPECT_LT(upload_temp::create(data, *held, temp, ec), 0);
  EXPECT_TRUE(ec);
  EXPECT_TRUE(temp.file.empty());
  EXPECT_EQ(names_in(data), std::vector<std::string>{"config.json"});  // no note left either
}

// A container's server is process 1 at every start: an earlier run's notes name our
// own number, and only the run id tells them from ours.
TEST_F(UploadTemp, AnEarlierRunWithOurProcessIdIsNotUs) {
  const std::string self = std::to_string(::getpid());
  const std::string earlier_run = "aaaaaaaaaaaa";
  ASSERT_NE(platform::current_run_id(), earlier_run);
  struct Planted {
    std::string note;  // in the data directory
    std::string temp;  // in folder_a
    bool removed;
  };
  const Planted planted[] = {
      {"upload-in-progress-" + self + "-" + earlier_run + "-cccccccccccc",
       ".celvara-upload-" + self + "-" + earlier_run + "-cccccccccccc-dddddddddddd", true},
      {"upload-in-progress-" + self + "-" + std::string(platform::current_run_id()) +
           "-eeeeeeeeeeee",
       ".celvara-upload-" + self + "-" + std::string(platform::current_run_id()) +
           "-eeeeeeeeeeee-ffffffffffff",
       false},
  };
  for (const Planted& p : planted) {
    write_text(data / p.note, folder_a.string() + "\n");
    write_text(folder_a / p.temp, "a medias");
  }
  EXPECT_EQ(upload_temp::remove_abandoned(data), 1u);
  for (const Planted& p : planted) {
    EXPECT_EQ(fs::exists(data / p.note), !p.removed) << p.note;
    EXPECT_EQ(fs::exists(folder_a / p.temp), !p.removed) << p.temp;
  }
}

}  // namespace
