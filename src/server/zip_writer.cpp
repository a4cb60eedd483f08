#include "server/zip_writer.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/file_reading.hpp"

namespace server {

namespace {

constexpr std::size_t READ_CHUNK = 256 * 1024;

struct EntryDeleter {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// Closes the source file whatever way the entry ends.
struct SourceFile {
  int fd;
  ~SourceFile() { platform::close_file(fd); }
};

std::string message_of(archive* a) {
  const char* text = a != nullptr ? archive_error_string(a) : nullptr;
  return text != nullptr ? text : "error del archivador";
}

}  // namespace

ZipWriter::ZipWriter(int fd, int level) : archive_(archive_write_new()) {
  const std::string level_text = std::to_string(std::clamp(level, 1, 9));
  // hdrcharset=UTF-8 sets the UTF-8 flag on every name; without it extractors guess.
  if (archive_ == nullptr || archive_write_set_format_zip(archive_) != ARCHIVE_OK ||
      archive_write_set_option(archive_, "zip", "compression", "deflate") != ARCHIVE_OK ||
      archive_write_set_option(archive_, "zip", "compression-level", level_text.c_str()) !=
          ARCHIVE_OK ||
      archive_write_set_option(archive_, "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(archive_, 64 * 1024) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(archive_, 1) != ARCHIVE_OK ||
      archive_write_open_fd(archive_, fd) != ARCHIVE_OK) {
    failed_ = true;
    error_ = message_of(archive_);
  }
}

ZipWriter::~ZipWriter() {
  if (archive_ != nullptr) archive_write_free(archive_);
}

ZipWriter::Added ZipWriter::add_file(const std::filesystem::path& path,
                                     const std::string& entry_name) {
  if (failed_) return Added::archive_failed;
  std::error_code ec;
  const platform::OpenedFile opened = platform::open_for_sending(path, ec);
  if (opened.fd < 0) return Added::unreadable;
  SourceFile source{opened.fd};

  std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
  if (!entry) {
    failed_ = true;
    return Added::archive_failed;
  }
  archive_entry_set_pathname_utf8(entry.get(), entry_name.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  // The size known up front lets the writer use ZIP64 only for entries that need it.
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(opened.size));
  archive_entry_set_mtime(entry.get(), static_cast<time_t>(opened.mtime_ns / 1000000000),
                          static_cast<long>(opened.mtime_ns % 1000000000));
  if (archive_write_header(archive_, entry.get()) < ARCHIVE_WARN) {
    failed_ = true;
    error_ = message_of(archive_);
    return Added::archive_failed;
  }

  // Read no further than the size at opening: a file that grows meanwhile must not
  // outgrow what the entry header promised.
  std::vector<char> buffer(READ_CHUNK);
  std::uint64_t left = opened.size;
  bool readable = true;
  while (left > 0) {
    const long long got = platform::read_some(
        source.fd, buffer.data(),
        static_cast<std::size_t>(std::min<std::uint64_t>(left, READ_CHUNK)), ec);
    if (got <= 0) {
      readable = got == 0;  // a file that shrank ends early but is what was there
      break;
    }
    left -= static_cast<std::uint64_t>(got);
    const char* data = buffer.data();
    std::size_t pending = static_cast<std::size_t>(got);
    while (pending > 0) {
      const la_ssize_t written = archive_write_data(archive_, data, pending);
      if (written <= 0) {
        failed_ = true;
        error_ = message_of(archive_);
        return Added::archive_failed;
      }
      data += written;
      pending -= static_cast<std::size_t>(written);
    }
  }
  if (archive_write_finish_entry(archive_) < ARCHIVE_WARN) {
    failed_ = true;
    error_ = message_of(archive_);
    return Added::archive_failed;
  }
  return readable ? Added::ok : Added::unreadable;
}

bool ZipWriter::finish() {
  if (failed_) return false;
  if (archive_write_close(archive_) != ARCHIVE_OK) {
    failed_ = true;
    error_ = message_of(archive_);
    return false;
  }
  return true;
}

}  // namespace server
