#include "server/files/upload_temp.hpp"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process_id.hpp"
#include "platform/run_id.hpp"
#include "platform/temp_files.hpp"
#include "text/decimal.hpp"

namespace server::upload_temp {

namespace fs = std::filesystem;

namespace {

// One note per live temporary, right in the data directory (nothing is left there
// between uploads), named NOTE_PREFIX "<process id>-<run id>-<upload id>". The
// temporary's name is PREFIX "<process id>-<run id>-<upload id>-" and a random part,
// so a note can never name another upload's file. Its content: the folder, in UTF-8,
// and a newline that marks it whole.
constexpr std::string_view NOTE_PREFIX = "upload-in-progress-";
constexpr std::size_t MAX_NOTE_BYTES = 64 * 1024;
constexpr std::size_t PART_LENGTH = 12;  // each id and the random part

bool is_lower_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

bool is_part(std::string_view text) {
  if (text.size() != PART_LENGTH) return false;
  for (char c : text)
    if (!is_lower_alnum(c)) return false;
  return true;
}

std::optional<std::int64_t> parse_pid(std::string_view digits) {
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  const auto pid = text::parse_digits(digits, INT64_MAX);
  if (!pid || *pid == 0) return std::nullopt;
  return static_cast<std::int64_t>(*pid);
}

// "<pid>-<part>-<part>..." with exactly `parts` parts after the process id.
bool has_form(std::string_view text, int parts) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos || !parse_pid(text.substr(0, dash))) return false;
  text.remove_prefix(dash + 1);
  for (int i = 0; i < parts; ++i) {
    if (!is_part(text.substr(0, PART_LENGTH))) return false;
    text.remove_prefix(PART_LENGTH);
    if (i + 1 < parts) {
      if (text.empty() || text.front() != '-') return false;
      text.remove_prefix(1);
    }
  }
  return text.empty();
}

struct NoteWriter {
  std::int64_t pid = 0;
  std::optional<std::string> run;  // notes of older versions carry none
};

std::optional<NoteWriter> note_writer(std::string_view name) {
  if (!name.starts_with(NOTE_PREFIX)) return std::nullopt;
  name.remove_prefix(NOTE_PREFIX.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto pid = parse_pid(name.substr(0, dash));
  if (!pid) return std::nullopt;
  NoteWriter writer{*pid, std::nullopt};
  if (has_form(name, 2)) {
    writer.run = std::string(name.substr(dash + 1, PART_LENGTH));
    return writer;
  }
  const std::string_view rest = name.substr(dash + 1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (!is_lower_alnum(c)) return std::nullopt;
  return writer;
}

std::string prefix_for(const fs::path& note) {
  return std::string(PREFIX) + platform::path_to_utf8(note.filename()).substr(NOTE_PREFIX.size()) +
         "-";
}

std::string random_part() {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 2);
  std::string part(PART_LENGTH, 'x');
  for (char& c : part) c = ALPHABET[pick(generator)];
  return part;
}

// Removes the temporaries one note names, then the note; the note stays when its folder
// is there but cannot be read now, so a later start tries again.
std::size_t remove_noted(const fs::path& note) {
  const auto content = platform::read_file(note, MAX_NOTE_BYTES);
  if (!content) return 0;
  std::size_t removed = 0;
  bool keep_note = false;
  // A note is whole before its temporary is made: one cut short names nothing.
  if (!content->empty() && content->back() == '\n') {
    const fs::path folder = platform::path_from_utf8(content->substr(0, content->size() - 1));
    const std::string prefix = prefix_for(note);
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const std::string name = platform::path_to_utf8(it->path().filename());
      std::error_code status_ec;
      if (name.starts_with(prefix) && is_temp_name(name) &&
          it->symlink_status(status_ec).type() == fs::file_type::regular)
        found.push_back(it->path());
    }
    const bool folder_gone =
        ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
    if (ec && !folder_gone) return 0;
    for (const fs::path& file : found) {
      std::error_code remove_ec;
      if (fs::remove(file, remove_ec))
        ++removed;
      else if (remove_ec)
        keep_note = true;
    }
  }
  std::error_code ignored;
  if (!keep_note) fs::remove(note, ignored);
  return removed;
}

}  // namespace

bool is_temp_name(std::string_view name) {
  return name.starts_with(PREFIX) && has_form(name.substr(PREFIX.size()), 3);
}

bool is_temp(const fs::path& path) {
  return is_temp_name(platform::path_to_utf8(path.filename()));
}

bool is_hidden(const fs::path& path) {
  std::error_code ec;
  return is_temp(path) && !fs::is_directory(fs::status(path, ec));
}

int create(const fs::path& data_dir, platform::FolderHandle& folder, Temp& temp,
           std::error_code& ec) {
  temp = {};
  const std::string writer = std::to_string(platform::current_process_id()) + "-" +
                             std::string(platform::current_run_id()) + "-";
  // Without a note the upload id is ours to pick; the form stays the same.
  std::string prefix = std::string(PREFIX) + writer + random_part() + "-";
  std::error_code note_ec;
  fs::path note;
  const int note_fd =
      platform::create_unique_file(data_dir, std::string(NOTE_PREFIX) + writer, note, note_ec);
  if (note_fd >= 0) {
    const bool written =
        platform::write_all(note_fd, platform::path_to_utf8(folder.opened_as()) + "\n", note_ec);
    const bool closed = platform::close_checked(note_fd, note_ec);
    std::error_code ignored;
    if (written && closed) {
      fs::permissions(note, fs::perms::owner_read | fs::perms::owner_write, ignored);
      temp.note = note;
      prefix = prefix_for(note);
    } else {
      fs::remove(note, ignored);
    }
  }
  const int fd = folder.create_unique(prefix, temp.name, ec);
  if (fd < 0) {
    forget(temp);
    return fd;
  }
  temp.file = folder.opened_as() / platform::path_from_utf8(temp.name);
  return fd;
}

void forget(Temp& temp) {
  std::error_code ignored;
  if (!temp.note.empty()) fs::remove(temp.note, ignored);
  temp = {};
}

std::size_t remove_abandoned(const fs::path& data_dir) {
  const std::int64_t self = platform::current_process_id();
  std::vector<fs::path> notes;
  std::error_code ec;
  for (fs::directory_iterator it(data_dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const auto writer = note_writer(platform::path_to_utf8(it->path().filename()));
    if (!writer) continue;
    // Our own number is ours unless the note names another run that had it.
    const bool earlier_run =
        writer->pid == self && writer->run && *writer->run != platform::current_run_id();
    if (earlier_run || (writer->pid != self && !platform::process_is_running(writer->pid)))
      notes.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const fs::path& note : notes) removed += remove_noted(note);
  return removed;
}

}  // namespace server::upload_temp
