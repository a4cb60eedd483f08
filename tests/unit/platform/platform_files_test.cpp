// File primitives: atomic replace, private folders, bounded whole-file reads.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "platform/process_id.hpp"
#include "process_state.hpp"
#include "sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::names_in;
using testing_support::read_text;
using testing_support::write_text;

// Tests the file primitives on real files in a scratch folder, provoking failures with real
// conditions: a missing parent, a folder in the target's place, a size limit, a file where a
// folder should go. An atomic write goes to a temporary beside the target, which is then renamed
// over it, so folder listings are compared after writes to show that no temporary stayed. The
// temporary's name carries the writer's process id; atomic_temp_writer reads it back and
// remove_stale_atomic_temps uses it to tell abandoned files from live ones.
constexpr auto PRIVATE_FILE = fs::perms::owner_read | fs::perms::owner_write;

// The id of a process that has ended, as a writer killed mid-write leaves behind.
pid_t ended_process() {
  const pid_t pid = ::fork();
  // Leaves at once, without running the exit handlers or flushing the buffers copied from the test
  // process.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  // The wait has reaped the child. Before that it would remain as a zombie, whose id still counts
  // as an existing process.
  return pid;
}

std::vector<std::string> sorted_names(const fs::path& dir) {
  std::vector<std::string> names = names_in(dir);
  // Directory order is not fixed, so both sides of a comparison are sorted.
  std::sort(names.begin(), names.end());
  return names;
}

class PlatformFiles : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
  // Initialized from dir_, so it must stay declared after it.
  fs::path file_ = dir_ / "config.json";
};

TEST_F(PlatformFiles, AtomicWriteCreatesOrReplacesAPrivateFile) {
  std::error_code ec;
  // The explicit length keeps the final zero byte; built from the literal alone, the string would
  // end before it.
  ASSERT_TRUE(platform::write_file_atomic(file_, std::string("first\0", 6), ec)) << ec.message();
  EXPECT_EQ(read_text(file_), std::string("first\0", 6));
  EXPECT_EQ(fs::status(file_).permissions(), PRIVATE_FILE);

  // Opens the old file to others, so the next write shows that the replacement gets the private
  // mode and does not inherit this one.
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ASSERT_TRUE(platform::write_file_atomic(file_, "second", ec)) << ec.message();
  EXPECT_EQ(read_text(file_), "second");
  EXPECT_EQ(fs::status(file_).permissions(), PRIVATE_FILE);
  ASSERT_TRUE(platform::write_file_atomic(file_, "", ec)) << ec.message();
  EXPECT_EQ(read_text(file_), "");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"config.json"});  // no leftovers
}

TEST_F(PlatformFiles, AtomicWriteFailuresReportAndCleanUp) {
  std::error_code ec;
  // The writer does not create a missing parent folder; it reports the error.
  EXPECT_FALSE(platform::write_file_atomic(dir_ / "missing" / "config.json", "x", ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);

  fs::create_directory(file_);  // the target is a folder: the rename must fail
  ec.clear();
  EXPECT_FALSE(platform::write_file_atomic(file_, "x", ec));
  EXPECT_TRUE(ec);
  EXPECT_TRUE(fs::is_directory(file_));
  // Only the folder that was in the way is left: the temporary is removed after the failed rename.
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"config.json"});
}

TEST_F(PlatformFiles, FullDiskLeavesTheOldFileWhole) {
  write_text(file_, "old content");
  std::error_code ec;
  {
    // A limit of 64 bytes on file size breaks off the write of 1000, much as a full disk would,
    // hence file_too_large below and not an out-of-space error. The limit ends with the block,
    // before the results are checked.
    const testing_support::FileSizeLimit full_disk(64);
    EXPECT_FALSE(platform::write_file_atomic(file_, std::string(1000, 'n'), ec));
  }
  EXPECT_EQ(ec, std::errc::file_too_large);
  EXPECT_EQ(read_text(file_), "old content");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"config.json"});
}

TEST_F(PlatformFiles, ReaderSeesTheOldOrTheNewContentNeverAMix) {
  // Large enough that a non-atomic write would be caught half done.
  const std::string a(256 * 1024, 'a');
  // Differs from the first in both letter and length, so a mixture or a cut-off file equals
  // neither.
  const std::string b(300 * 1024, 'b');
  std::error_code ec;
  // Written before the thread starts, so the reader has a file from its first try and may count a
  // missing one as a bad read.
  ASSERT_TRUE(platform::write_file_atomic(file_, a, ec));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The thread has its own error code, so it does not share ec with the test.
    std::error_code write_ec;
    // Starts with b because the file already holds a; from then on each write changes the content.
    for (int i = 0; i < 200; ++i) platform::write_file_atomic(file_, i % 2 ? a : b, write_ec);
    done = true;
  });
  int bad_reads = 0;
  while (!done) {
    const auto content = platform::read_file(file_);
    // A failed read counts as bad too: the target must not vanish for a moment during a
    // replacement.
    if (!content || (*content != a && *content != b)) ++bad_reads;
  }
  // Joined before the check; bad_reads is touched by this thread alone and needs no atomic.
  writer.join();
  EXPECT_EQ(bad_reads, 0);
}

TEST_F(PlatformFiles, PrivateDirsCreatesMissingParents) {
  const fs::path dir = dir_ / "a" / "b" / "c";
  std::error_code ec;
  // This mask would cut 0700 down to 0500, and without write permission an ordinary user could not
  // create b inside a. The umask belongs to the whole process, so it is put back before the
  // assertion, which may leave the test.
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
  // Mode 0750, wider than the private 0700, so any tightening of an existing folder would be
  // noticed.
  const auto mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  fs::create_directory(dir);
  fs::permissions(dir, mode);
  std::error_code ec;
  EXPECT_TRUE(platform::create_private_dirs(dir, ec));
  EXPECT_EQ(fs::status(dir).permissions(), mode);
}

TEST_F(PlatformFiles, PrivateDirsFailsWhereAFileIsInTheWay) {
  write_text(file_, "");
  // The file is tried both as the wanted folder itself and as a parent of it.
  for (const fs::path& dir : {file_, file_ / "below"}) {
    SCOPED_TRACE(dir.string());
    std::error_code ec;
    EXPECT_FALSE(platform::create_private_dirs(dir, ec));
    EXPECT_TRUE(ec);
  }
  EXPECT_TRUE(fs::is_regular_file(file_));
}

TEST_F(PlatformFiles, ReadFileIsWholeAndBounded) {
  // The eight bytes include CR LF, a zero and 0xff, so any text conversion or stop at a zero byte
  // would show.
  const std::string content("line\r\n\0\xff", 8);
  write_text(file_, content);
  EXPECT_EQ(platform::read_file(file_), content);
  EXPECT_EQ(platform::read_file(file_, content.size()), content);
  // The limit is inclusive: 8 bytes pass a limit of 8, while a limit of 7 gives no content at all
  // rather than the first 7 bytes.
  EXPECT_FALSE(platform::read_file(file_, content.size() - 1));

  EXPECT_FALSE(platform::read_file(dir_ / "missing"));
  EXPECT_FALSE(platform::read_file(dir_.path()));
  // A FIFO would block a plain open until a writer came; it is no file to read.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(platform::read_file(dir_ / "fifo"));
}

TEST(AtomicTempNames, TellTheirWriter) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> writer;
  };
  // A name counts when it has a leading dot, a target name, the mark .tmp-, a positive decimal id,
  // a dash and a suffix that is not empty and holds no dot. The twenty nines are digits only but
  // exceed what 64 bits can hold, so they must be refused and not wrap around to some other id.
  const Case cases[] = {
      {".config.json.tmp-4242-aB3xZ9", 4242},           // POSIX
      {".security_log.json.tmp-17-3735928559-12", 17},  // Windows: seed and counter
      {".a.tmp-b.tmp-9-x", 9},                          // the last mark counts
      {".config.json.tmp-aB3xZ9", std::nullopt},        // no writer in it
      {"config.json.tmp-4242-aB3xZ9", std::nullopt},    // no leading dot
      {"..tmp-4242-aB3xZ9", std::nullopt},              // no target name
      {".config.json.tmp-0-aB3xZ9", std::nullopt},
      {".config.json.tmp--aB3xZ9", std::nullopt},
      {".config.json.tmp-42x-aB3xZ9", std::nullopt},
      {".config.json.tmp-4242-", std::nullopt},
      {".config.json.tmp-4242-a.b", std::nullopt},
      {".config.json.tmp-99999999999999999999-a", std::nullopt},
      {"security_log.json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::atomic_temp_writer(c.name), c.writer) << c.name;
}

TEST_F(PlatformFiles, AtomicWriteNamesItsTemporaryAfterTheWriter) {
  // The temporary lives a moment only: the system tells what was created in the folder.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch is set before the write, and its events wait in a queue until read. It asks for
  // creations only, so the rename to the final name is not reported. As the watch does not block,
  // a write that created nothing makes the read fail instead of hanging.
  ASSERT_GE(::inotify_add_watch(watch, dir_.path().c_str(), IN_CREATE), 0);
  std::error_code ec;
  ASSERT_TRUE(platform::write_file_atomic(file_, "x", ec)) << ec.message();
  // Aligned because the bytes are read in place as an inotify_event.
  alignas(inotify_event) char buffer[4096];
  const ssize_t got = ::read(watch, buffer, sizeof buffer);
  ::close(watch);
  ASSERT_GT(got, 0);
  // Looks at the first event alone: the temporary must be the first thing created in the folder.
  const auto* event = reinterpret_cast<const inotify_event*>(buffer);
  // Zero would mean that no name follows the event. The name is padded with zero bytes, and the
  // string stops at the first of them.
  ASSERT_GT(event->len, 0u);
  const std::string created = event->name;
  EXPECT_TRUE(created.starts_with(".config.json.tmp-")) << created;
  EXPECT_EQ(platform::atomic_temp_writer(created), platform::current_process_id()) << created;
}

TEST_F(PlatformFiles, StaleTemporariesOfEndedWritersGoLiveOnesStay) {
  const std::string ended = std::to_string(ended_process());
  // The parent process serves as another writer that is still alive.
  const std::string running = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  write_text(file_, "settings");
  // Only the first two should go: both are well-formed names whose writer has ended. The others
  // belong to live processes, carry no id, or lack the leading dot.
  for (const std::string& name : std::vector<std::string>{
           ".config.json.tmp-" + ended + "-aB3xZ9", ".security_log.json.tmp-" + ended + "-1-2",
           ".config.json.tmp-" + running + "-Qw2Er4",  // the panel saving right now
           ".config.json.tmp-" + self + "-Zx8Cv7",     // this process, about to rename
           ".config.json.tmp-aB3xZ9", "notes.tmp-" + ended + "-aB3xZ9"})
    write_text(dir_ / name, "partial");
  // Nothing we write: a folder, and a link that leads to a file elsewhere.
  fs::create_directory(dir_ / (".old.tmp-" + ended + "-folder"));
  testing_support::TempDir elsewhere;
  write_text(elsewhere / "target", "kept");
  // This name and the folder's fit the pattern and carry the ended id, so only their type keeps
  // them from being removed.
  fs::create_symlink(elsewhere / "target", dir_ / (".link.tmp-" + ended + "-abc"));

  EXPECT_EQ(platform::remove_stale_atomic_temps(dir_.path()), 2u);
  std::vector<std::string> expected = {".config.json.tmp-" + running + "-Qw2Er4",
                                       ".config.json.tmp-" + self + "-Zx8Cv7",
                                       ".config.json.tmp-aB3xZ9",
                                       ".link.tmp-" + ended + "-abc",
                                       ".old.tmp-" + ended + "-folder",
                                       "config.json",
                                       "notes.tmp-" + ended + "-aB3xZ9"};
  // The process ids differ from run to run and affect the order, so the expected list is sorted
  // here and not written in order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_names(dir_.path()), expected);
  // Shows that the link was not followed to the file it leads to.
  EXPECT_EQ(read_text(elsewhere / "target"), "kept");
  // A missing folder counts as nothing removed; it is no error.
  EXPECT_EQ(platform::remove_stale_atomic_temps(dir_ / "missing"), 0u);
}

}  // namespace
