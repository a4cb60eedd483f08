#include "server/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/cpu_cores.hpp"
#include "platform/fd_io.hpp"
#include "platform/file_reading.hpp"
#include "platform/positional_io.hpp"
#include "server/deflate_blocks.hpp"
#include "server/zip_format.hpp"

namespace server {

namespace {

using zip_format::Entry;

constexpr std::size_t OUTPUT_BUFFER = 512u * 1024;

// The archive file, written at known offsets. Headers are small and each local header
// is written again once its entry is complete, so writes are gathered in a buffer and
// a rewrite that falls inside it costs no system call.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) { buffer_.reserve(OUTPUT_BUFFER); }

  std::uint64_t end() const { return end_; }
  const std::error_code& error() const { return ec_; }

  // Appends at the end.
  bool append(const void* data, std::size_t size) { return write(end_, data, size); }

  bool write(std::uint64_t at, const void* data, std::size_t size) {
    if (ec_) return false;
    const auto* bytes = static_cast<const char*>(data);
    const std::uint64_t buffer_end = buffer_at_ + buffer_.size();
    if (at >= buffer_at_ && at + size <= buffer_end) {
      std::memcpy(buffer_.data() + (at - buffer_at_), bytes, size);
    } else if (at == buffer_end && buffer_.size() + size <= OUTPUT_BUFFER) {
      buffer_.insert(buffer_.end(), bytes, bytes + size);
    } else {
      if (!flush()) return false;
      if (size >= OUTPUT_BUFFER / 2) {
        if (!platform::write_at(fd_, at, std::string_view(bytes, size), ec_)) return false;
        buffer_at_ = at + size;
      } else {
        buffer_at_ = at;
        buffer_.assign(bytes, bytes + size);
      }
    }
    end_ = std::max(end_, at + size);
    return true;
  }

  bool flush() {
    if (ec_) return false;
    if (!buffer_.empty() &&
        !platform::write_at(fd_, buffer_at_, std::string_view(buffer_.data(), buffer_.size()),
                            ec_))
      return false;
    buffer_at_ += buffer_.size();
    buffer_.clear();
    return true;
  }

 private:
  int fd_;
  std::uint64_t end_ = 0;
  std::vector<char> buffer_;  // bytes for [buffer_at_, buffer_at_ + size)
  std::uint64_t buffer_at_ = 0;
  std::error_code ec_;
};

std::int64_t seconds_of(std::int64_t ns) {
  std::int64_t seconds = ns / 1000000000;
  if (ns % 1000000000 < 0) --seconds;  // before the epoch: round down, not toward zero
  return seconds;
}

// What the writer does next, in archive order; a block is the deflater's oldest.
struct OpenEntry {
  Entry entry;
};
struct WriteBlock {};
struct CloseEntry {
  std::uint64_t size;
};
using Step = std::variant<OpenEntry, WriteBlock, CloseEntry>;

enum class Wait { no, for_room, for_all };

unsigned workers_for(const ZipSettings& settings) {
  return settings.workers > 0 ? settings.workers : platform::usable_cores();
}

// Two per worker keep every worker busy while the writer takes the oldest out; the
// shared budget may allow fewer when other archives are being written too.
std::size_t blocks_in_flight(const ZipSettings& settings) {
  return std::size_t{workers_for(settings)} * 2;
}

BlockBudget& budget_for(const ZipSettings& settings) {
  return settings.budget != nullptr ? *settings.budget : BlockBudget::process();
}

}  // namespace

struct ZipWriter::State {
  State(int fd, const ZipSettings& settings)
      : output(fd),
        level(std::clamp(settings.level, 1, 9)),
        deflater(level, settings.block_size, blocks_in_flight(settings), budget_for(settings)) {}

  void fail(const std::string& what) {
    if (failed) return;
    failed = true;
    error = output.error() ? what + ": " + output.error().message() : what;
  }

  // Writes out, in order, what is ready; for_room also waits until a block is free,
  // for_all until everything is written.
  void write_out(Wait wait) {
    while (!failed && !steps.empty()) {
      Step& step = steps.front();
      if (std::holds_alternative<WriteBlock>(step)) {
        const bool must = wait == Wait::for_all || (wait == Wait::for_room && deflater.full());
        if (!must && !deflater.oldest_done()) return;
        write_block(deflater.oldest());
        deflater.release();
      } else if (auto* open = std::get_if<OpenEntry>(&step)) {
        open_entry(std::move(open->entry));
      } else {
        close_entry(std::get<CloseEntry>(step).size);
      }
      steps.pop_front();
    }
  }

  void open_entry(Entry entry) {
    current = std::move(entry);
    current.offset = output.end();
    const std::string header = zip_format::local_header(current);
    if (!output.append(header.data(), header.size())) fail("no se pudo escribir el archivo ZIP");
  }

  void write_block(BlockDeflater::Block& block) {
    if (!block.ok) return fail("no se pudo comprimir el archivo ZIP");
    if (!output.append(block.output.get(), block.output_size))
      return fail("no se pudo escribir el archivo ZIP");
    current.compressed += block.output_size;
    current.crc = static_cast<std::uint32_t>(
        crc32_combine(current.crc, block.crc, static_cast<z_off_t>(block.size)));
  }

  void close_entry(std::uint64_t size) {
    current.size = size;
    // Same length as the first time: only the CRC and the sizes change.
    const std::string header = zip_format::local_header(current);
    if (!output.write(current.offset, header.data(), header.size()))
      return fail("no se pudo escribir el archivo ZIP");
    central += zip_format::central_header(current);
    ++entries;
  }

  bool close_archive() {
    if (closed) return !failed;
    closed = true;
    write_out(Wait::for_all);
    deflater.trim();  // nothing more to deflate: the room is for other archives
    if (failed) return false;
    const std::uint64_t offset = output.end();
    const std::string end = zip_format::end_records(entries, offset, central.size());
    if (!output.append(central.data(), central.size()) || !output.append(end.data(), end.size()) ||
        !output.flush())
      fail("no se pudo completar el archivo ZIP");
    return !failed;
  }

  Output output;
  int level;
  BlockDeflater deflater;
  std::deque<Step> steps;
  std::unique_ptr<unsigned char[]> tail{new unsigned char[BlockDeflater::WINDOW]};
  Entry current;          // the entry being written
  std::string central;    // the central directory, written at the end
  std::uint64_t entries = 0;
  bool closed = false;  // the central directory is written: nothing more goes in
  bool failed = false;
  std::string error;
};

ZipWriter::ZipWriter(int fd, const ZipSettings& settings)
    : state_(std::make_unique<State>(fd, settings)) {}

ZipWriter::~ZipWriter() = default;

const std::string& ZipWriter::error() const {
  return state_->error;
}

namespace {

// Closes the source file whatever way the entry ends.
struct SourceFile {
  int fd;
  ~SourceFile() { platform::close_file(fd); }
};

}  // namespace

ZipWriter::Added ZipWriter::add_file(const std::filesystem::path& path,
                                     const std::string& entry_name) {
  State& s = *state_;
  if (s.failed || s.closed) return Added::archive_failed;
  if (entry_name.size() > zip_format::MAX_NAME) return Added::unreadable;
  std::error_code ec;
  const platform::OpenedFile opened = platform::open_for_sending(path, ec);
  if (opened.fd < 0) return Added::unreadable;
  SourceFile source{opened.fd};

  Entry entry;
  entry.name = entry_name;
  entry.mtime = seconds_of(opened.mtime_ns);
  entry.level = s.level;
  entry.zip64 = opened.size >= zip_format::ZIP64_FROM;
  const std::size_t block_size = s.deflater.block_size();
  std::size_t tail_size = 0;
  std::uint64_t left = opened.size;  // a file that grows meanwhile is read as it was
  std::uint64_t total = 0;
  bool readable = true;
  bool opened_entry = false;
  bool last = false;
  while (!last) {
    s.write_out(Wait::for_room);
    if (s.failed) return Added::archive_failed;
    BlockDeflater::Block& block = s.deflater.next();
    block.dictionary = tail_size;
    std::memcpy(block.input.get(), s.tail.get(), tail_size);

    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, block_size));
    std::size_t got = 0;
    bool ended = false;
    while (got < want) {
      const long long n = platform::read_some(
          source.fd, reinterpret_cast<char*>(block.data()) + got, want - got, ec);
      if (n <= 0) {
        ended = true;
        readable = n == 0;  // a file that shrank ends early but is what was there
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    // Nothing could be read at all: the file is left out rather than stored empty.
    if (!opened_entry && got == 0 && !readable) return Added::unreadable;
    if (!opened_entry) {
      s.steps.emplace_back(OpenEntry{std::move(entry)});
      opened_entry = true;
    }
    block.size = got;
    left -= got;
    total += got;
    last = ended || left == 0;
    block.last = last;
    if (!last) {
      // Not the last, so a whole block: its end primes the next one.
      std::memcpy(s.tail.get(), block.data() + got - BlockDeflater::WINDOW,
                  BlockDeflater::WINDOW);
      tail_size = BlockDeflater::WINDOW;
    }
    s.deflater.submit();
    s.steps.emplace_back(WriteBlock{});
  }
  s.steps.emplace_back(CloseEntry{total});
  s.write_out(Wait::no);
  if (s.failed) return Added::archive_failed;
  return readable ? Added::ok : Added::unreadable;
}

bool ZipWriter::finish() {
  State& s = *state_;
  return !s.failed && s.close_archive();
}

}  // namespace server
