// Upload buffers: they grow with what arrives, never past the pool, and a stalled one is
// written out and given back.
#include "server/files/upload_buffers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "sandbox.hpp"

namespace {

using server::MAX_GATHER;
using server::MIN_GATHER;
using server::UploadBuffer;
using server::UploadBufferPool;
using testing_support::read_text;
using testing_support::TempDir;
using namespace std::chrono_literals;

constexpr std::size_t PIECE = 4096;

std::string piece(std::size_t index) {
  return std::string(PIECE, static_cast<char>('a' + index % 26));
}

class UploadBuffers : public ::testing::Test {
 protected:
  int open_file(const char* name) {
    const int fd =
        ::open((dir.path() / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    fds.push_back(fd);
    return fd;
  }
  std::string contents(const char* name) { return read_text(dir.path() / name); }
  void TearDown() override {
    for (int fd : fds) ::close(fd);
  }

  TempDir dir;
  std::vector<int> fds;
};

TEST_F(UploadBuffers, GrowByDoublingAsTheyFillAndKeepEveryByteInOrder) {
  UploadBufferPool pool(8 * MAX_GATHER, 1s, UploadBufferPool::Sweeping::by_caller);
  UploadBuffer buffer(pool);
  buffer.attach(open_file("a"));
  std::string sent;
  std::vector<std::size_t> sizes;
  std::error_code ec;
  for (std::size_t i = 0; i < 1000; ++i) {
    ASSERT_TRUE(buffer.append(piece(i), ec)) << ec.message();
    sent += piece(i);
    if (sizes.empty() || sizes.back() != buffer.capacity()) sizes.push_back(buffer.capacity());
    // What is held was received: never more gathered than sent, and the pool agrees.
    EXPECT_LE(buffer.gathered(), sent.size());
    EXPECT_EQ(pool.in_use(), buffer.capacity());
  }
  const std::vector<std::size_t> expected = {MIN_GATHER, 2 * MIN_GATHER, 4 * MIN_GATHER,
                                             8 * MIN_GATHER, MAX_GATHER};
  EXPECT_EQ(sizes, expected);
  ASSERT_TRUE(buffer.detach(ec)) << ec.message();
  EXPECT_EQ(contents("a"), sent);
  buffer.release();
  EXPECT_EQ(pool.in_use(), 0u);
}

TEST_F(UploadBuffers, ASpentPoolMeansDirectWritesNeverALostByte) {
  UploadBufferPool pool(MIN_GATHER, 1s, UploadBufferPool::Sweeping::by_caller);
  UploadBuffer first(pool), second(pool);
  first.attach(open_file("first"));
  second.attach(open_file("second"));
  std::string sent_first, sent_second;
  std::error_code ec;
  for (std::size_t i = 0; i < 100; ++i) {
    ASSERT_TRUE(first.append(piece(i), ec));
    ASSERT_TRUE(second.append(piece(i + 1), ec));
    sent_first += piece(i);
    sent_second += piece(i + 1);
    EXPECT_LE(pool.in_use(), MIN_GATHER);
  }
  EXPECT_EQ(first.capacity(), MIN_GATHER);  // it could not double
  EXPECT_EQ(second.capacity(), 0u);
  // The second wrote as it received, so its file is whole before any detach.
  EXPECT_EQ(contents("second"), sent_second);
  ASSERT_TRUE(first.detach(ec));
  ASSERT_TRUE(second.detach(ec));
  EXPECT_EQ(contents("first"), sent_first);
  // Once the first lets go, the second may gather.
  first.release();
  second.attach(open_file("again"));
  ASSERT_TRUE(second.append(piece(0), ec));
  EXPECT_EQ(second.capacity(), MIN_GATHER);
}

TEST_F(UploadBuffers, AStalledBufferIsWrittenOutAndGivenBack) {
  UploadBufferPool pool(8 * MAX_GATHER, 1s, UploadBufferPool::Sweeping::by_caller);
  UploadBuffer stalled(pool), busy(pool);
  stalled.attach(open_file("stalled"));
  busy.attach(open_file("busy"));
  std::error_code ec;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(stalled.append(piece(0), ec));
  ASSERT_TRUE(busy.append(piece(1), ec));
  // Not yet stalled: nothing moves.
  pool.sweep(start);
  EXPECT_EQ(stalled.gathered(), PIECE);
  EXPECT_EQ(contents("stalled"), "");

  pool.sweep(start + 2s);
  EXPECT_EQ(stalled.capacity(), 0u);
  EXPECT_EQ(stalled.gathered(), 0u);
  EXPECT_EQ(contents("stalled"), piece(0));
  EXPECT_EQ(busy.capacity(), 0u);  // it did not fill within the stall time either
  EXPECT_EQ(pool.in_use(), 0u);

  // The upload goes on where it stopped, with a small buffer again.
  ASSERT_TRUE(stalled.append(piece(2), ec));
  EXPECT_EQ(stalled.capacity(), MIN_GATHER);
  ASSERT_TRUE(stalled.detach(ec));
  EXPECT_EQ(contents("stalled"), piece(0) + piece(2));
}

TEST_F(UploadBuffers, AFailedWriteIsReportedAndWhatIsDroppedIsNeverWritten) {
  UploadBufferPool pool(8 * MAX_GATHER, 1s, UploadBufferPool::Sweeping::by_caller);
  // A descriptor open for reading only: every write fails.
  open_file("readonly");
  const int reading = ::open((dir.path() / "readonly").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reading, 0);
  fds.push_back(reading);
  std::error_code ec;
  {
    // Failing in the sweeper: the next append says so.
    UploadBuffer buffer(pool);
    buffer.attach(reading);
    ASSERT_TRUE(buffer.append(piece(0), ec));
    pool.sweep(std::chrono::steady_clock::now() + 2s);
    EXPECT_FALSE(buffer.append(piece(1), ec));
    EXPECT_TRUE(ec);
  }
  {
    // Failing at the end.
    UploadBuffer buffer(pool);
    buffer.attach(reading);
    ASSERT_TRUE(buffer.append(piece(0), ec));
    ec.clear();
    EXPECT_FALSE(buffer.detach(ec));
    EXPECT_TRUE(ec);
  }
  {
    UploadBuffer buffer(pool);
    buffer.attach(open_file("dropped"));
    ASSERT_TRUE(buffer.append(piece(0), ec));
    buffer.drop();
    pool.sweep(std::chrono::steady_clock::now() + 2s);
    EXPECT_EQ(contents("dropped"), "");
    // No descriptor after a drop: nothing more is taken.
    EXPECT_FALSE(buffer.append(piece(1), ec));
  }
  EXPECT_EQ(pool.in_use(), 0u);
}

}  // namespace
