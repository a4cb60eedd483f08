// Running helper programs out of sight: exit statuses, no shell between us and the
// program, null standard streams, the time-out, and other children left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "fake_tools.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Calls;
using testing_support::FakeTools;
using testing_support::read_text;
using testing_support::write_text;

// A zombie has ended too: only its new parent can reap it.
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text{std::istreambuf_iterator<char>(stat), {}};
  // The program name in the second field may itself hold spaces or brackets, so the search runs
  // from the end. In "42 (a) b) S 1" the last ')' is the one after b, and the state S stands two
  // characters on. A pid that no longer exists leaves the text empty, which counts as ended.
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return true;
  const char state = text[name_end + 2];
  return state == 'Z' || state == 'X';
}

bool ends_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The process is looked at before the clock, so one that has already ended counts even when the
  // limit has run out.
  while (!has_ended(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Stops at the newline that echo adds. Empty text makes std::stol throw, so the tests check first
// that the file exists.
pid_t read_pid(const fs::path& file) {
  return static_cast<pid_t>(std::stol(read_text(file)));
}

// Scripts that block opening dir/fifo until someone opens it for writing; release()
// does, so nothing outlives the test even when the kill it checks did not happen.
class Fifo {
 public:
  explicit Fifo(fs::path path) : path_(std::move(path)) { ::mkfifo(path_.c_str(), 0600); }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  ~Fifo() { release(); }
  void release() const {
    for (int i = 0; i < 10; ++i) {
      // Without O_NONBLOCK this open would itself wait for a reader. With it, the open fails at
      // once when nobody is reading; otherwise it wakes the blocked scripts, and the close gives
      // them end of file. The loop tries again until no reader is left, for about 100 ms at most.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) return;  // no reader left
      ::close(fd);
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  fs::path path_;
};

class RunHidden : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the call counts below start from a fresh
  // recorder.
  FakeTools tools_{{"recorder"}};
};

TEST_F(RunHidden, ExitStatusPassesThrough) {
  for (const int status : {0, 1, 3, 42, 126, 255}) {
    tools_.set_status("recorder", "*", status);  // the last line given wins
    EXPECT_EQ(platform::run_hidden("recorder", {"x"}, 10s), status);
  }
  tools_.install("killed", "#!/bin/sh\nkill -TERM $$\n");
  // $$ is the script's own shell, which dies by the signal and has no exit status. The result is
  // then 128 plus the signal number, 143 for SIGTERM.
  EXPECT_EQ(platform::run_hidden("killed", {}, 10s), 128 + SIGTERM);
}

TEST_F(RunHidden, ProgramsThatCannotStart) {
  write_text(tools_.bin() / "not-executable", "#!/bin/sh\nexit 0\n");
  fs::create_directory(tools_.bin() / "a-folder");
  const std::string programs[] = {"celvara-no-such-program", "/nonexistent/recorder",
                                  "not-executable", "a-folder", ""};
  for (const std::string& program : programs) {
    // No value, where a shell would report 126 or 127: the test above shows that 126 can be a
    // program's own status.
    EXPECT_EQ(platform::run_hidden(program, {}, 10s), std::nullopt) << program;
    EXPECT_EQ(platform::run_hidden_output(program, {}, 10s).has_value(), false) << program;
  }
  EXPECT_EQ(platform::run_hidden((tools_.bin() / "recorder").string(), {}, 10s), 0)
      << "a full path needs no PATH search";
  // Only the full-path run was recorded. "/nonexistent/recorder" in particular must not fall back
  // to the recorder found on PATH.
  EXPECT_EQ(tools_.calls().size(), 1u);
}

TEST_F(RunHidden, ArgumentsArriveUnchanged) {
  // A shell would split, expand, run or drop nearly all of these. The empty string must survive as
  // an argument of its own, or those after it would move up one place.
  const std::vector<std::string> args = {
      "two words", R"("quoted")", "it's", "$(touch pwned)", "`id`",        "; exit 3", "&&",
      "|",         "*",           "",     "$HOME",          "back\\slash", "\ttab",    "añoñ"};
  EXPECT_EQ(platform::run_hidden("recorder", args, 10s), 0);
  std::vector<std::string> expected{"recorder"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(tools_.calls(), Calls{expected});
}

// Replaces one of this process's standard streams with a pipe for the object's lifetime.
class StreamCapture {
 public:
  // The original stream is duplicated first, as the dup2 below closes it on fd and the destructor
  // needs the copy to put it back.
  explicit StreamCapture(int fd) : fd_(fd), saved_(::dup(fd)) {
    EXPECT_EQ(::pipe(ends_), 0);
    ::dup2(ends_[fd == STDIN_FILENO ? 0 : 1], fd);
  }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  ~StreamCapture() {
    ::dup2(saved_, fd_);
    ::close(saved_);
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  void feed(const std::string& text) const {
    EXPECT_EQ(::write(ends_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // This process still holds the write end, so a blocking read would never see end of file.
  // Non-blocking, the read fails once the pipe is empty and the loop ends.
  std::string drain() const {
    ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(ends_[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, got);
    return text;
  }

 private:
  int fd_;
  int saved_;
  int ends_[2] = {-1, -1};
};

TEST_F(RunHidden, StandardStreamsAreTheNullDevice) {
  // What the script finds on stdin goes to a file beside its bin folder, since its own output
  // streams are under test too.
  tools_.install("streams", R"(#!/bin/sh
if read -r line; then echo "read $line" > "${0%/*}/../stdin"; else echo eof > "${0%/*}/../stdin"; fi
echo to-stdout
echo to-stderr >&2
)");
  // Declared outside the block so that the checks run after the real streams are back; gtest
  // prints its failures to stdout.
  std::optional<int> status;
  std::string ours_out;
  std::string ours_err;
  {
    const StreamCapture in(STDIN_FILENO);
    const StreamCapture out(STDOUT_FILENO);
    const StreamCapture err(STDERR_FILENO);
    // Bait: a program that inherited our stdin would record "read ours" in place of "eof".
    in.feed("ours\n");
    status = platform::run_hidden("streams", {}, 10s);
    ours_out = out.drain();
    ours_err = err.drain();
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_text(tools_.dir() / "stdin"), "eof\n");
  EXPECT_EQ(ours_out, "");
  EXPECT_EQ(ours_err, "");

  const std::optional<platform::HiddenRun> run = platform::run_hidden_output("streams", {}, 10s);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->output, "to-stdout\n") << "stderr stays out of the output";
}

TEST_F(RunHidden, OutputIsKeptUpToItsCap) {
  tools_.set_output("recorder", "hello\nworld\n");
  struct Case {
    std::size_t cap;
    std::string expected;
  };
  // The output is 12 bytes, so the first cap keeps it whole, 5 cuts it after "hello" and 0 keeps
  // nothing. The status stays 0 in each case.
  for (const Case& c : {Case{64 * 1024, "hello\nworld\n"}, Case{5, "hello"}, Case{0, ""}}) {
    const auto run = platform::run_hidden_output("recorder", {}, 10s, c.cap);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status, 0);
    EXPECT_EQ(run->output, c.expected) << c.cap;
  }

  // Far more than a pipe holds: the program must still run to its end.
  tools_.install("chatty", R"(#!/bin/sh
i=0
while [ $i -lt 3000 ]; do
  echo "line $i .................................................................."
  i=$((i + 1))
done
exit 7
)");
  const auto run = platform::run_hidden_output("chatty", {}, 60s, 10);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 7);
  EXPECT_EQ(run->output, "line 0 ...");
}

TEST_F(RunHidden, AProgramStillRunningAtTheTimeOutIsKilledWithWhatItStarted) {
  const Fifo fifo(tools_.dir() / "fifo");
  tools_.install("hang", R"(#!/bin/sh
here=${0%/*}/..
read never < "$here/fifo" &
echo $! > "$here/grandchild"
echo $$ > "$here/child"
read never < "$here/fifo"
)");
  EXPECT_EQ(platform::run_hidden("hang", {}, 1s), std::nullopt);
  // run_hidden gives no value for a failed start as well, so these files are the proof that the
  // script did run.
  ASSERT_TRUE(fs::exists(tools_.dir() / "child") && fs::exists(tools_.dir() / "grandchild"));
  const pid_t child = read_pid(tools_.dir() / "child");
  // Signal 0 only asks whether the pid exists. It still succeeds on a zombie, so ESRCH shows that
  // the child was reaped as well as killed.
  EXPECT_TRUE(::kill(child, 0) != 0 && errno == ESRCH) << "killed and reaped";
  EXPECT_TRUE(ends_within(read_pid(tools_.dir() / "grandchild"), 5s));

  // With its output on a pipe the same holds, and the time-out is told from a failed start.
  fs::remove(tools_.dir() / "child");
  const auto run = platform::run_hidden_output("hang", {}, 1s);
  ASSERT_TRUE(run);
  // A run without a status means the time-out; a program that cannot start gives no run at all.
  EXPECT_EQ(run->status, std::nullopt);
  ASSERT_TRUE(fs::exists(tools_.dir() / "child"));
  EXPECT_TRUE(::kill(read_pid(tools_.dir() / "child"), 0) != 0 && errno == ESRCH);
  // The old grandchild file was not removed, but the script writes it before child, so a new child
  // file means this pid is new too.
  EXPECT_TRUE(ends_within(read_pid(tools_.dir() / "grandchild"), 5s));
}

TEST_F(RunHidden, AnEndedProgramIsNotWaitedOnForWhatItLeftRunning) {
  const Fifo fifo(tools_.dir() / "fifo");
  tools_.install("leaves", R"(#!/bin/sh
read never < "${0%/*}/../fifo" &
echo started
)");
  // The background read inherits the output pipe and keeps it open until the fifo is released at
  // the end of the test. Waiting for end of file would therefore use up the 60 seconds and lose
  // the status.
  const auto run = platform::run_hidden_output("leaves", {}, 60s);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 0) << "the background job holds stdout open, but the program ended";
  EXPECT_EQ(run->output, "started\n");
}

TEST_F(RunHidden, OtherChildrenAreLeftToTheirParent) {
  const pid_t other = ::fork();
  if (other == 0) ::_exit(7);
  siginfo_t info{};
  // WNOWAIT leaves the child as a zombie with its status uncollected. If run_hidden waited for any
  // child instead of its own, it could take this one, and the waitpid below would fail.
  ASSERT_EQ(::waitid(P_PID, other, &info, WEXITED | WNOWAIT), 0);  // ended, not reaped

  EXPECT_EQ(platform::run_hidden("recorder", {}, 10s), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
