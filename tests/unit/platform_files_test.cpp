// File primitives: atomic replace, private folders, bounded whole-file reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "settings_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using celvara_test::file_names;
using celvara_test::read_text;
using celvara_test::write_text;

constexpr auto PRIVATE_FILE = fs::perms::owner_read | fs::perms::owner_write;

class PlatformFiles : public ::testing::Test {
 protected:
  celvara_test::TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in that order.
  fs::path file_ = dir_ / "config.json";
};

TEST_F(PlatformFiles, AtomicWriteCreatesOrReplacesAPrivateFile) {
  std::error_code ec;
  // The length is given because the text holds a NUL; built from the literal alone, the string
  // would stop after five characters.
  ASSERT_TRUE(platform::write_file_atomic(file_, std::string("first\0", 6), ec)) << ec.message();
  EXPECT_EQ(read_text(file_), std::string("first\0", 6));
  EXPECT_EQ(fs::status(file_).permissions(), PRIVATE_FILE);

  // Others may read the old file now, so the check after the next write shows that its mode is not
  // carried over to the new one.
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ASSERT_TRUE(platform::write_file_atomic(file_, "second", ec)) << ec.message();
  EXPECT_EQ(read_text(file_), "second");
  EXPECT_EQ(fs::status(file_).permissions(), PRIVATE_FILE);
  ASSERT_TRUE(platform::write_file_atomic(file_, "", ec)) << ec.message();
  EXPECT_EQ(read_text(file_), "");
  EXPECT_EQ(file_names(dir_.path()), std::vector<std::string>{"config.json"});  // no leftovers
}

TEST_F(PlatformFiles, AtomicWriteFailuresReportAndCleanUp) {
  std::error_code ec;
  // The missing parent folder is reported, not created.
  EXPECT_FALSE(platform::write_file_atomic(dir_ / "missing" / "config.json", "x", ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);

  fs::create_directory(file_);  // the target is a folder: the rename must fail
  // Cleared so that the error left by the write above cannot satisfy the check below.
  ec.clear();
  EXPECT_FALSE(platform::write_file_atomic(file_, "x", ec));
  EXPECT_TRUE(ec);
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_EQ(file_names(dir_.path()), std::vector<std::string>{"config.json"});
}

TEST_F(PlatformFiles, FullDiskLeavesTheOldFileWhole) {
  write_text(file_, "old content");
  std::error_code ec;
  {
    // The 1000 bytes run into the 64-byte limit part way, standing in for a disk that fills up.
    // The error is therefore file_too_large and not no_space_on_device. The block ends the limit
    // before the checks.
    const celvara_test::FileSizeLimit full_disk(64);
    EXPECT_FALSE(platform::write_file_atomic(file_, std::string(1000, 'n'), ec));
  }
  EXPECT_EQ(ec, std::errc::file_too_large);
  EXPECT_EQ(read_text(file_), "old content");
  EXPECT_EQ(file_names(dir_.path()), std::vector<std::string>{"config.json"});
}

TEST_F(PlatformFiles, ReaderSeesTheOldOrTheNewContentNeverAMix) {
  // Large enough that a non-atomic write would be caught half done.
  const std::string a(256 * 1024, 'a');
  // Another letter and another length, so content mixed from both, or cut short, equals neither
  // string.
  const std::string b(300 * 1024, 'b');
  std::error_code ec;
  // The file exists before the reader starts, so a read that finds nothing also counts as bad.
  ASSERT_TRUE(platform::write_file_atomic(file_, a, ec));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::error_code write_ec;
    for (int i = 0; i < 200; ++i) platform::write_file_atomic(file_, i % 2 ? a : b, write_ec);
    done = true;
  });
  int bad_reads = 0;
  while (!done) {
    const auto content = platform::read_file(file_);
    if (!content || (*content != a && *content != b)) ++bad_reads;
  }
  // Joined before any check, as destroying a thread that is still joinable ends the whole program.
  writer.join();
  EXPECT_EQ(bad_reads, 0);
}

TEST_F(PlatformFiles, PrivateDirsCreatesMissingParents) {
  const fs::path dir = dir_ / "a" / "b" / "c";
  std::error_code ec;
  // Under this umask a plain mkdir with 0700 would give 0500, leaving the owner unable to write.
  // The umask belongs to the whole process, so it is put back before the ASSERT, which may leave
  // the test early.
  const mode_t old_umask = ::umask(0277);  // the mode must not depend on the umask
  const bool created = platform::create_private_dirs(dir, ec);
  ::umask(old_umask);
  ASSERT_TRUE(created) << ec.message();
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_ / "a").permissions(), fs::perms::owner_all);
  EXPECT_TRUE(
      platform::create_private_dirs(dir_ / "a" / "b" / "c" / "", ec));  // trailing separator
}

TEST_F(PlatformFiles, PrivateDirsLeavesAnExistingFolderAlone) {
  const fs::path dir = dir_ / "shared";
  const auto mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  fs::create_directory(dir);
  // Set separately because the umask may have narrowed the mode that create_directory gave. 0750
  // differs from the private 0700, so a tightened folder would show.
  fs::permissions(dir, mode);
  std::error_code ec;
  EXPECT_TRUE(platform::create_private_dirs(dir, ec));
  EXPECT_EQ(fs::status(dir).permissions(), mode);
}

TEST_F(PlatformFiles, PrivateDirsFailsWhereAFileIsInTheWay) {
  write_text(file_, "");
  // The file stands once as the folder asked for and once as its parent. A path that exists but is
  // no folder must not pass for success.
  for (const fs::path& dir : {file_, file_ / "below"}) {
    SCOPED_TRACE(dir.string());
    std::error_code ec;
    EXPECT_FALSE(platform::create_private_dirs(dir, ec));
    EXPECT_TRUE(ec);
  }
  EXPECT_TRUE(fs::is_regular_file(file_));
}

TEST_F(PlatformFiles, ReadFileIsWholeAndBounded) {
  const std::string content("line\r\n\0\xff", 8);
  write_text(file_, content);
  EXPECT_EQ(platform::read_file(file_), content);
  EXPECT_EQ(platform::read_file(file_, content.size()), content);
  // The limit is inclusive: 8 bytes fit a limit of 8, while a limit of 7 gives no value rather
  // than the first 7 bytes.
  EXPECT_FALSE(platform::read_file(file_, content.size() - 1));

  EXPECT_FALSE(platform::read_file(dir_ / "missing"));
  // On Linux a folder can be opened for reading, so a successful open is not enough to call it a
  // file.
  EXPECT_FALSE(platform::read_file(dir_.path()));
  // A FIFO would block a plain open until a writer came; it is no file to read.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(platform::read_file(dir_ / "fifo"));
}

}  // namespace
