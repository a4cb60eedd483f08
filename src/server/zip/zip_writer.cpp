#include "server/zip/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <system_error>
#include <variant>

#include "platform/cpu_cores.hpp"
#include "platform/fd_io.hpp"
#include "platform/file_reading.hpp"
#include "platform/positional_io.hpp"
#include "server/zip/deflate_blocks.hpp"
#include "server/zip/zip_format.hpp"

namespace server {

namespace {

using zip_format::Entry;

// A writer into a descriptor gathers this much before a system call.
constexpr std::size_t FILE_OUTPUT_BUFFER = 512u * 1024;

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

// The file being read into blocks.
struct Source {
  explicit Source(int descriptor) : fd(descriptor) {}
  ~Source() { platform::close_file(fd); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  int fd;
  Entry entry;             // until its first block is read
  std::uint64_t left = 0;  // a file that grows meanwhile is read as it was
  std::uint64_t total = 0;
  std::size_t tail_size = 0;
  bool opened_entry = false;
};

}  // namespace

struct ZipWriter::State {
  State(int descriptor, const ZipSettings& settings)
      : fd(descriptor),
        level(std::clamp(settings.level, 1, 9)),
        max_directory(settings.max_directory),
        deflater(level, settings.block_size, blocks_in_flight(settings), budget_for(settings)) {}

  void fail(const std::string& what) {
    if (failed) return;
    failed = true;
    error = write_error ? what + ": " + write_error.message() : what;
  }

  // Everything made goes through here, in archive order.
  void emit(const void* data, std::size_t size) {
    out.append(static_cast<const char*>(data), size);
    made += size;
  }

  // A writer into a descriptor writes what it gathered; one that is taken from keeps it.
  bool flush(bool all) {
    if (fd < 0 || failed) return !failed;
    if (out.size() - taken < (all ? 1 : FILE_OUTPUT_BUFFER)) return true;
    const std::string_view rest(out.data() + taken, out.size() - taken);
    if (!platform::write_at(fd, made - rest.size(), rest, write_error)) {
      fail("no se pudo escribir el archivo ZIP");
      return false;
    }
    out.clear();
    taken = 0;
    return true;
  }

  void open_entry(Entry entry) {
    current = std::move(entry);
    current.offset = made;
    const std::string header = zip_format::local_header(current);
    emit(header.data(), header.size());
  }

  void write_block(BlockDeflater::Block& block) {
    if (!block.ok) return fail("no se pudo comprimir el archivo ZIP");
    emit(block.output.get(), block.output_size);
    current.compressed += block.output_size;
    current.crc = static_cast<std::uint32_t>(
        crc32_combine(current.crc, block.crc, static_cast<z_off_t>(block.size)));
  }

  void close_entry(std::uint64_t size) {
    current.size = size;
    const std::string descriptor = zip_format::data_descriptor(current);
    emit(descriptor.data(), descriptor.size());
    const std::string record = zip_format::central_header(current);
    if (max_directory > 0 && central.size() + record.size() > max_directory)
      return fail("el archivo ZIP tiene demasiadas entradas");
    central += record;
    ++entries;
  }

  // The steps before the oldest block, which cost nothing to take.
  bool headers_out() {
    bool any = false;
    while (!failed && !steps.empty() && !std::holds_alternative<WriteBlock>(steps.front())) {
      if (auto* open = std::get_if<OpenEntry>(&steps.front()))
        open_entry(std::move(open->entry));
      else
        close_entry(std::get<CloseEntry>(steps.front()).size);
      steps.pop_front();
      any = true;
    }
    return any;
  }

  void oldest_out() {
    write_block(deflater.oldest());
    deflater.release();
    steps.pop_front();
  }

  // Reads the next block of the source for the workers.
  Progress read_block() {
    Source& s = *source;
    const std::size_t block_size = deflater.block_size();
    BlockDeflater::Block& block = deflater.next();
    block.dictionary = s.tail_size;
    std::memcpy(block.input.get(), tail.get(), s.tail_size);

    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(s.left, block_size));
    std::size_t got = 0;
    bool ended = false;
    bool readable = true;
    while (got < want) {
      std::error_code ec;
      const long long n =
          platform::read_some(s.fd, reinterpret_cast<char*>(block.data()) + got, want - got, ec);
      if (n <= 0) {
        ended = true;
        readable = n == 0;  // a file that shrank ends early but is what was there
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    if (!s.opened_entry && got == 0 && !readable) {
      // Nothing could be read at all: left out rather than stored empty.
      deflater.unget();
      source.reset();
      return Progress::left_out;
    }
    if (!s.opened_entry) {
      steps.emplace_back(OpenEntry{std::move(s.entry)});
      s.opened_entry = true;
    }
    block.size = got;
    s.left -= got;
    s.total += got;
    const bool last = ended || s.left == 0;
    block.last = last;
    if (!last) {
      // Not the last, so a whole block: its end primes the next one.
      std::memcpy(tail.get(), block.data() + got - BlockDeflater::WINDOW, BlockDeflater::WINDOW);
      s.tail_size = BlockDeflater::WINDOW;
    }
    deflater.submit();
    steps.emplace_back(WriteBlock{});
    if (!last) return Progress::working;
    steps.emplace_back(CloseEntry{s.total});
    source.reset();
    return readable ? Progress::working : Progress::cut_short;
  }

  // The workers are kept fed while the ring has room, as they are the slow part; then
  // the oldest block goes out, waited for if need be.
  Progress step() {
    Progress progress = Progress::working;
    if (failed) return Progress::failed;
    if (headers_out()) {
      // the headers were the piece of work
    } else if (source && !deflater.full()) {
      progress = read_block();
    } else if (!steps.empty()) {
      oldest_out();  // waits for it if need be
    } else {
      progress = Progress::idle;
    }
    return failed ? Progress::failed : progress;
  }

  bool close_archive() {
    if (closed) return !failed;
    if (failed) return false;
    while (source || !steps.empty()) {
      if (step() == Progress::failed) return false;
      if (!flush(false)) return false;
    }
    closed = true;
    deflater.trim();  // nothing more to deflate: the room is for other archives
    const std::string end = zip_format::end_records(entries, made, central.size());
    if (out.size() == taken) {
      out = std::move(central);
      taken = 0;
    } else {
      out += central;
    }
    made += central.size();
    central = std::string();
    emit(end.data(), end.size());
    if (!flush(true)) fail("no se pudo completar el archivo ZIP");
    return !failed;
  }

  const int fd;  // -1: the bytes are taken out instead
  const int level;
  const std::size_t max_directory;
  BlockDeflater deflater;
  std::deque<Step> steps;
  std::optional<Source> source;
  std::unique_ptr<unsigned char[]> tail{new unsigned char[BlockDeflater::WINDOW]};
  std::string out;  // bytes made and not yet taken or written, from `taken` on
  std::size_t taken = 0;
  std::uint64_t made = 0;  // bytes of the archive made so far
  Entry current;           // the entry being written
  std::string central;     // the central directory, written at the end
  std::uint64_t entries = 0;
  bool closed = false;  // the central directory is made: nothing more goes in
  bool failed = false;
  std::error_code write_error;
  std::string error;
};

ZipWriter::ZipWriter(const ZipSettings& settings) : state_(std::make_unique<State>(-1, settings)) {}

ZipWriter::ZipWriter(int fd, const ZipSettings& settings)
    : state_(std::make_unique<State>(fd, settings)) {}

ZipWriter::~ZipWriter() = default;

const std::string& ZipWriter::error() const {
  return state_->error;
}

ZipWriter::Added ZipWriter::begin_file(const std::filesystem::path& path,
                                       const std::string& entry_name) {
  State& s = *state_;
  if (s.failed || s.closed || s.source) return Added::archive_failed;
  if (entry_name.size() > zip_format::MAX_NAME) return Added::unreadable;
  std::error_code ec;
  const platform::OpenedFile opened = platform::open_for_sending(path, ec);
  if (opened.fd < 0) return Added::unreadable;
  Source& source = s.source.emplace(opened.fd);
  source.entry.name = entry_name;
  source.entry.mtime = seconds_of(opened.mtime_ns);
  source.entry.level = s.level;
  source.entry.zip64 = opened.size >= zip_format::ZIP64_FROM;
  source.left = opened.size;
  return Added::ok;
}

ZipWriter::Progress ZipWriter::step() {
  return state_->step();
}

ZipWriter::Added ZipWriter::add_file(const std::filesystem::path& path,
                                     const std::string& entry_name) {
  State& s = *state_;
  const Added begun = begin_file(path, entry_name);
  if (begun != Added::ok) return begun;
  Added added = Added::ok;
  while (s.source) {
    const Progress progress = s.step();
    if (progress == Progress::failed || !s.flush(false)) return Added::archive_failed;
    if (progress == Progress::left_out || progress == Progress::cut_short)
      added = Added::unreadable;
  }
  return added;
}

bool ZipWriter::finish() {
  return state_->close_archive();
}

std::size_t ZipWriter::take(char* buf, std::size_t max) {
  State& s = *state_;
  const std::size_t n = std::min(max, s.out.size() - s.taken);
  std::memcpy(buf, s.out.data() + s.taken, n);
  s.taken += n;
  if (s.taken == s.out.size()) {
    s.out.clear();
    s.taken = 0;
    // What a central directory left behind is not kept for headers and blocks.
    if (s.out.capacity() > 4 * s.deflater.block_size()) s.out.shrink_to_fit();
  }
  return n;
}

bool ZipWriter::all_taken() const {
  const State& s = *state_;
  return s.closed && !s.failed && s.out.size() == s.taken;
}

}  // namespace server
