#include "server/batch_download.hpp"

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fd_io.hpp"
#include "platform/links.hpp"
#include "platform/paths.hpp"
#include "platform/temp_files.hpp"
#include "server/http/http_error.hpp"
#include "server/http/utf8.hpp"
#include "server/shared_folders.hpp"
#include "server/upload_temp.hpp"
#include "server/zip_writer.hpp"

namespace server::batch_download {

namespace fs = std::filesystem;

namespace {

// Level 1 deflates several times faster than the default for a few percent more
// bytes; photos and videos, most of what is shared, do not shrink anyway.
constexpr int COMPRESSION_LEVEL = 1;

http::Response json_error(const std::string& message) {
  return http::Response::json_text(nlohmann::json{{"error", message}}.dump(), 400);
}

// JSON values that count as nothing: null, false, 0, "", [] and {}.
bool is_empty_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return true;
    case nlohmann::json::value_t::boolean:
      return !value.get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return value.get<double>() == 0;
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      return value.empty();
    default:
      return false;
  }
}

// One element of an entry name: valid UTF-8 with no backslash, so no extractor can
// read it as a separator. (The file system never gives "." or "..".)
std::string name_element(const fs::path& name) {
  std::string text = platform::path_to_utf8(name);
  if (!http::is_valid_utf8(text)) {
    std::string clean;
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::size_t length = 1;
      while (length <= 4 && i + length <= text.size() &&
             !http::is_valid_utf8(std::string_view(text).substr(i, length)))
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

// Adds every file below folder under prefix: this folder's files first, then each
// subfolder's, in the order the system lists them. Links to folders are not followed
// (a loop would never end); links to files are read as files. A folder that cannot
// be listed, or a file that cannot be read (a link to nothing, say), is left out and
// the walk goes on; only a failure of the archive itself ends it.
ZipWriter::Added add_folder(ZipWriter& zip, const fs::path& folder, const std::string& prefix,
                            const DataDirGuard& data_dir) {
  std::vector<std::pair<fs::path, std::string>> subfolders;
  const DataDirGuard::Folder guarded = data_dir.folder(folder);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code status_ec;
    const bool link = platform::is_link(path);
    const fs::file_status own = it->symlink_status(status_ec);
    if (status_ec && !link) continue;
    if (guarded.hides(path.filename(), link)) continue;  // the data directory is left out
    const std::string name = join(prefix, name_element(path.filename()));
    if (!link && fs::is_directory(own)) {
      subfolders.emplace_back(path, name);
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
    const ZipWriter::Added added = zip.add_file(path, name);
    if (added == ZipWriter::Added::archive_failed) return added;
    if (added == ZipWriter::Added::unreadable) report_skipped(path);
  }
  if (ec) report_skipped(folder);
  for (const auto& [path, name] : subfolders) {
    if (add_folder(zip, path, name, data_dir) == ZipWriter::Added::archive_failed)
      return ZipWriter::Added::archive_failed;
  }
  return ZipWriter::Added::ok;
}

// One selected subpath; false only when the archive itself can no longer be written.
bool add_selected(ZipWriter& zip, const fs::path& target, const DataDirGuard& data_dir) {
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  ZipWriter::Added added = ZipWriter::Added::ok;
  const fs::path name = target.filename();
  if (fs::is_regular_file(status) && !upload_temp::is_temp(target)) {
    added = zip.add_file(target, without_drive(name_element(name)));
    if (added == ZipWriter::Added::unreadable) report_skipped(target);
  } else if (fs::is_directory(status)) {
    // A drive or file-system root has no name: its entries start with its contents.
    const std::string prefix = name.empty() ? std::string() : without_drive(name_element(name));
    added = add_folder(zip, target, prefix, data_dir);
  }
  return added != ZipWriter::Added::archive_failed;
}

// A file without a name: the system frees it when the answer is sent, or when the
// client is gone, or when the process dies.
int archive_file(const ServerContext& ctx) {
  std::error_code ec;
  platform::Nameless how = platform::Nameless::if_possible;
#ifdef CELVARA_TEST_HOOKS
  // Builds with test hooks take the named way while this file is in the data
  // directory, so the tests cover what file systems without nameless files get.
  if (fs::exists(ctx.paths.config_dir / TEST_NAMED_ARCHIVE_FILE, ec))
    how = platform::Nameless::named_only;
#endif
  int fd = platform::create_anonymous_file(ctx.paths.config_dir, ec, how);
  if (fd >= 0) return fd;
  fd = platform::create_anonymous_file(fs::temp_directory_path(ec), ec, how);
  if (fd < 0) std::cout << "Error creando el archivo ZIP temporal: " << ec.message() << std::endl;
  return fd;
}

}  // namespace

http::Response download_batch(const http::Request& req, Session& session, ServerContext& ctx) {
  const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("paths"))
    return json_error("Petición inválida");
  const nlohmann::json& paths = body["paths"];
  if (is_empty_value(paths)) return json_error("No hay archivos seleccionados");
  // Only a list names items; a text would otherwise be taken letter by letter.
  if (!paths.is_array()) return json_error("Petición inválida");

  const int fd = archive_file(ctx);
  if (fd < 0) throw http::HttpError(500);
  http::Response response;
  response.file = http::FileBody{fd, 0, 0};  // owns the descriptor from here on

  {
    ZipSettings settings;
    settings.level = COMPRESSION_LEVEL;
    ZipWriter zip(fd, settings);
    for (const nlohmann::json& item : paths) {
      if (!item.is_string()) continue;
      fs::path target;
      try {
        target = get_target_info(item.get_ref<const std::string&>(), session, ctx).target;
      } catch (const http::HttpError&) {
        continue;  // a bad item is left out, the rest goes on
      }
      while (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
      if (!add_selected(zip, target, ctx.data_dir)) break;
    }
    if (!zip.finish()) {
      std::cout << "Error escribiendo el archivo ZIP: " << zip.error() << std::endl;
      throw http::HttpError(500);
    }
  }
  const auto size = platform::file_size(fd);
  if (!size) throw http::HttpError(500);
  response.file->length = *size;

  // Logged once the archive is whole, before its first byte leaves.
  ctx.log.log_activity(session, "Descarga Múltiple",
                       "Descarga en lote de " + std::to_string(paths.size()) + " elementos");
  response.header("Content-Type", "application/zip");
  response.header("Content-Disposition",
                  "attachment; filename=\"" + std::string(ARCHIVE_NAME) + "\"");
  return response;
}

}  // namespace server::batch_download
