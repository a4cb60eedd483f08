#include "server/handlers/batch_download.hpp"

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "platform/links.hpp"
#include "platform/paths.hpp"
#include "server/files/shared_folders.hpp"
#include "server/files/upload_temp.hpp"
#include "server/handlers/batch_body.hpp"
#include "server/http/http_error.hpp"
#include "server/zip/zip_writer.hpp"
#include "text/utf8.hpp"

namespace server::batch_download {

namespace fs = std::filesystem;

namespace {

// Level 1 deflates several times faster than the default for a few percent more
// bytes; photos and videos, most of what is shared, do not shrink anyway.
constexpr int COMPRESSION_LEVEL = 1;

// The central directory is held until the archive ends: this is some 500,000 entries,
// and a ceiling on what one download can make the server keep.
constexpr std::size_t MAX_DIRECTORY = 64u * 1024 * 1024;

http::Response json_error(const std::string& message, int status = 400) {
  return http::Response::json_text(nlohmann::json{{"error", message}}.dump(), status);
}

// One element of an entry name: valid UTF-8 with no backslash, so no extractor can
// read it as a separator. (The file system never gives "." or "..".)
std::string name_element(const fs::path& name) {
  std::string text = platform::path_to_utf8(name);
  if (!text::is_valid_utf8(text)) {
    std::string clean;
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::size_t length = 1;
      while (length <= 4 && i + length <= text.size() &&
             !text::is_valid_utf8(std::string_view(text).substr(i, length)))
        ++length;
      if (length <= 4 && i + length <= text.size()) {
        clean.append(text, i, length);
        i += length - 1;
      } else {
        clean.push_back('_');  // a byte that starts no character
      }
    }
    text = std::move(clean);
  }
  for (char& c : text)
    if (c == '\\') c = '_';
  return text;
}

// The first element of a name must not read as a drive ("C:") on Windows.
std::string without_drive(std::string name) {
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name[1] = '_';
  return name;
}

std::string join(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? without_drive(name) : prefix + "/" + name;
}

// Names on the console what an archive leaves out: the user only sees it missing.
void report_skipped(const fs::path& path) {
  std::cout << "Omitido en el archivo ZIP (no se puede leer): " << platform::path_to_utf8(path)
            << std::endl;
}

// The files of the selected items, one at a time, in the order they go in: a selected
// file where it stands; a folder's own files first, then each subfolder's, in the order
// the system lists them. Links to folders are not followed (a loop would never end);
// links to files are read as files. A folder that cannot be listed, or a file that
// cannot be opened (a link to nothing, say), is left out and the walk goes on.
class Walk {
 public:
  // The user's folders are taken once: every item resolves in the same settings.
  Walk(std::vector<std::string> items, const Session& session, const ServerContext& ctx)
      : items_(std::move(items)), folders_of_user_(get_user_folders(session, ctx)), ctx_(ctx) {}

  // The next file and its entry name; false once everything is walked.
  bool next(fs::path& path, std::string& name) {
    for (;;) {
      if (folders_.empty()) {
        if (item_ == items_.size()) return false;
        if (selected(path, name)) return true;
        continue;
      }
      Folder& folder = folders_.back();
      if (!folder.listed) {
        if (next_in(folder, path, name)) return true;
        continue;
      }
      if (folder.next_subfolder < folder.subfolders.size()) {
        auto [sub, prefix] = std::move(folder.subfolders[folder.next_subfolder++]);
        open_folder(sub, std::move(prefix));  // `folder` is not used past here
        continue;
      }
      folders_.pop_back();
    }
  }

 private:
  struct Folder {
    Folder(fs::path folder_path, std::string folder_prefix, DataDirGuard::Folder folder_guard)
        : path(std::move(folder_path)), prefix(std::move(folder_prefix)), guard(folder_guard) {}
    fs::path path;
    std::string prefix;
    DataDirGuard::Folder guard;
    fs::directory_iterator it;
    std::error_code ec;
    bool listed = false;
    std::vector<std::pair<fs::path, std::string>> subfolders;
    std::size_t next_subfolder = 0;
  };

  void open_folder(const fs::path& path, std::string prefix) {
    Folder& folder = folders_.emplace_back(path, std::move(prefix), ctx_.data_dir.folder(path));
    folder.it = fs::directory_iterator(path, folder.ec);
  }

  // One selected item: true with a file to add; a folder is opened for the walk.
  bool selected(fs::path& path, std::string& name) {
    fs::path target;
    try {
      target = resolve_target(items_[item_++], folders_of_user_, ctx_).target;
    } catch (const http::HttpError&) {
      return false;  // a bad item is left out, the rest goes on
    }
    while (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    const fs::path file_name = target.filename();
    if (fs::is_regular_file(status) && !upload_temp::is_temp(target)) {
      path = target;
      name = without_drive(name_element(file_name));
      return true;
    }
    if (fs::is_directory(status)) {
      // A drive or file-system root has no name: its entries start with its contents.
      open_folder(target,
                  file_name.empty() ? std::string() : without_drive(name_element(file_name)));
    }
    return false;
  }

  // The folder's next file, its subfolders noted for later; false once it is listed.
  bool next_in(Folder& folder, fs::path& file, std::string& name) {
    for (; !folder.ec && folder.it != fs::directory_iterator(); folder.it.increment(folder.ec)) {
      const fs::path path = folder.it->path();
      std::error_code status_ec;
      const bool link = platform::is_link(path);
      const fs::file_status own = folder.it->symlink_status(status_ec);
      if (status_ec && !link) continue;
      if (folder.guard.hides(path.filename(), link)) continue;  // the data directory is left out
      std::string entry = join(folder.prefix, name_element(path.filename()));
      if (!link && fs::is_directory(own)) {
        folder.subfolders.emplace_back(path, std::move(entry));
        continue;
      }
      if (link) {
        const fs::file_status pointed = fs::status(path, status_ec);
        // A link to a folder is never followed; one that leads nowhere is a file that
        // cannot be read, as the listing shows it.
        if (fs::is_directory(pointed)) continue;
        if (fs::exists(pointed) && !fs::is_regular_file(pointed)) continue;
      } else if (!fs::is_regular_file(own)) {
        continue;  // a FIFO or a device could be read forever
      }
      if (upload_temp::is_temp(path)) continue;  // half an upload, never shown
      file = path;
      name = std::move(entry);
      folder.it.increment(folder.ec);
      return true;
    }
    if (folder.ec) report_skipped(folder.path);
    folder.listed = true;
    return false;
  }

  std::vector<std::string> items_;
  std::size_t item_ = 0;
  const UserFolders folders_of_user_;
  const ServerContext& ctx_;
  std::vector<Folder> folders_;  // the folders being walked, the innermost last
};

// The archive of one request, made as the client takes it: the HTTP layer asks for
// bytes only as fast as the client reads them, so a client that stops reading stops
// the work, and one that leaves ends it (the layer then drops this).
class Archive {
 public:
  Archive(BatchBody body, Session session, ServerContext& ctx)
      : zip_(settings()),
        walk_(std::move(body.paths), session, ctx),
        items_(body.items),
        session_(std::move(session)),
        ctx_(ctx) {}

  // Up to max bytes of the archive; 0 at its end, -1 when it cannot be completed: the
  // client then gets a download cut short, never a sound archive missing a part.
  long long produce(char* buf, std::size_t max) {
    try {
      return next_bytes(buf, max);
    } catch (const std::exception& e) {
      std::cout << "Error escribiendo el archivo ZIP: " << e.what() << std::endl;
    }
    return -1;
  }

 private:
  static ZipSettings settings() {
    ZipSettings settings;
    settings.level = COMPRESSION_LEVEL;
    settings.max_directory = MAX_DIRECTORY;
    return settings;
  }

  long long next_bytes(char* buf, std::size_t max) {
    for (;;) {
      if (const std::size_t n = zip_.take(buf, max); n > 0) return static_cast<long long>(n);
      if (zip_.all_taken()) {
        if (!logged_) {
          logged_ = true;
          ctx_.log.log_activity(session_, "Descarga Múltiple",
                                "Descarga en lote de " + std::to_string(items_) + " elementos");
        }
        return 0;
      }
      switch (zip_.step()) {
        case ZipWriter::Progress::working:
          break;
        case ZipWriter::Progress::left_out:
          report_skipped(reading_);
          break;
        case ZipWriter::Progress::cut_short:
          std::cout << "Error leyendo para el archivo ZIP, descarga interrumpida: "
                    << platform::path_to_utf8(reading_) << std::endl;
          return -1;
        case ZipWriter::Progress::failed:
          std::cout << "Error escribiendo el archivo ZIP: " << zip_.error() << std::endl;
          return -1;
        case ZipWriter::Progress::idle:
          if (!begin_next()) return -1;
          break;
      }
    }
  }

  // The next file into the archive, or its end; false when the archive failed.
  bool begin_next() {
    std::string name;
    while (walk_.next(reading_, name)) {
      const ZipWriter::Added added = zip_.begin_file(reading_, name);
      if (added == ZipWriter::Added::ok) return true;
      if (added == ZipWriter::Added::archive_failed) return false;
      report_skipped(reading_);
    }
    if (zip_.finish()) return true;
    std::cout << "Error escribiendo el archivo ZIP: " << zip_.error() << std::endl;
    return false;
  }

  ZipWriter zip_;
  Walk walk_;
  fs::path reading_;  // the file being read into the archive
  std::size_t items_;
  Session session_;
  ServerContext& ctx_;
  bool logged_ = false;
};

}  // namespace

http::Response download_batch(const http::Request& req, Session& session, ServerContext& ctx) {
  BatchBody body = read_body(req.body);
  switch (body.verdict) {
    case BatchBody::Verdict::invalid:
      return json_error("Petición inválida");
    case BatchBody::Verdict::nothing_selected:
      return json_error("No hay archivos seleccionados");
    case BatchBody::Verdict::too_many:
      return json_error("Demasiados elementos seleccionados", 413);
    case BatchBody::Verdict::paths:
      break;
  }
  auto archive = std::make_shared<Archive>(std::move(body), session, ctx);
  http::Response response;
  // The length is not known before the end: HTTP/1.1 sends it in chunks, and a cut
  // shows as a chunked answer that never ends.
  response.producer = [archive](std::uint64_t, char* buf, std::size_t max) {
    return archive->produce(buf, max);
  };
  response.header("Content-Type", "application/zip");
  response.header("Content-Disposition",
                  "attachment; filename=\"" + std::string(ARCHIVE_NAME) + "\"");
  return response;
}

}  // namespace server::batch_download
