#include "server/handlers/file_ops.hpp"

#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#ifdef CELVARA_TEST_HOOKS
#include <chrono>
#include <thread>
#endif

#include "platform/error_kind.hpp"
#include "platform/fd_io.hpp"
#include "platform/folder_handle.hpp"
#include "platform/folder_trees.hpp"
#include "platform/links.hpp"
#include "platform/paths.hpp"
#include "platform/rename.hpp"
#include "platform/temp_files.hpp"
#include "server/files/safe_file_name.hpp"
#include "server/files/shared_folders.hpp"
#include "server/files/upload_buffers.hpp"
#include "server/files/upload_temp.hpp"
#include "server/http/http_error.hpp"
#include "server/http/multipart.hpp"

namespace server::file_ops {

namespace fs = std::filesystem;

namespace {

http::Response json_reply(const nlohmann::json& body, int status = 200) {
  return http::Response::json_text(
      body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), status);
}

http::Response success() {
  return json_reply({{"success", true}});
}

http::Response failure(const std::string& message, int status) {
  return json_reply({{"error", message}}, status);
}

// "a/b/" names b: drop the empty last element a trailing separator leaves.
fs::path without_trailing_separator(fs::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

std::string name_of(const fs::path& path) {
  return platform::path_to_utf8(path.filename());
}

// Listing, viewing and the ZIP open what they show by its full path, so nothing the web
// makes may lie past the system's limit. Measuring what a rename lengthens costs a
// walk of the folder: bounded, and one at a time for the whole process.
constexpr const char* PATH_TOO_LONG = "La ruta sería demasiado larga: elige un nombre más corto";
constexpr const char* TREE_TOO_LARGE =
    "La carpeta tiene demasiados elementos para alargar su nombre: elige uno que no sea más "
    "largo que el actual";
constexpr std::size_t MAX_ENTRIES_MEASURED = 100'000;
std::mutex measuring;

bool fits_path_limit(const fs::path& path) {
  return platform::path_length(path) <= platform::path_limit();
}

// Why renaming from into to would put a path past the limit; nullptr when it would not.
const char* rename_refusal(const fs::path& from, const fs::path& to) {
  const std::size_t limit = platform::path_limit();
  const std::size_t length = platform::path_length(to);
  if (length > limit) return PATH_TOO_LONG;
  // The paths below only grow when the name does; a shorter one is always welcome.
  std::error_code ec;
  if (length <= platform::path_length(from) || !fs::is_directory(fs::symlink_status(from, ec)))
    return nullptr;
  std::lock_guard<std::mutex> one_at_a_time(measuring);
  // Every path below: length, a separator, its relative path.
  const auto deepest = platform::deepest_path(from, limit - length, MAX_ENTRIES_MEASURED, ec);
  if (ec) return nullptr;  // what cannot be read cannot be shown either
  if (deepest.length > 0 && length + 1 + deepest.length > limit) return PATH_TOO_LONG;
  return deepest.whole ? nullptr : TREE_TOO_LARGE;
}

// Builds with CELVARA_TEST_HOOKS hold a complete upload before its rename while the
// file TEST_PAUSE_BEFORE_RENAME_FILE is in the data directory, so a test can kill the
// server right there; other builds never look.
void pause_before_rename([[maybe_unused]] const ServerContext& ctx) {
#ifdef CELVARA_TEST_HOOKS
  const fs::path hold = ctx.paths.config_dir / TEST_PAUSE_BEFORE_RENAME_FILE;
  std::error_code ec;
  while (fs::exists(hold, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
#endif
}

// What one upload request carries between the multipart events.
struct Upload {
  const Session& session;
  ServerContext& ctx;
  fs::path folder;
  std::string subpath;
  bool saw_file_part = false;   // a part named `file` that carries a file name
  bool saw_named_file = false;  // ... whose file name is not empty
  bool failed = false;          // a store failed: the rest is read and dropped
  int failed_status = 500;      // 404 for a name that leads into the data directory
  std::string failed_message;   // said to the user when there is something to say
  std::vector<std::string> stored;

  // The target folder, held so that a rename of it while the upload runs moves the
  // temporary along, and the upload completes (or is removed) where it then is.
  std::unique_ptr<platform::FolderHandle> held;
  std::error_code held_error;

  // The part being written, its bytes gathered into large writes.
  int fd = -1;
  upload_temp::Temp temp;
  fs::path destination;
  std::string safe_name;
  UploadBuffer gathered{UploadBufferPool::process_wide()};

  Upload(const Session& s, ServerContext& c) : session(s), ctx(c) {}
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;
  ~Upload() { discard(); }

  void fail(const std::string& what, const std::error_code& ec) {
    std::cout << "Error guardando la subida " << what << ": " << ec.message() << std::endl;
    discard();
    failed = true;
  }

  // Whatever was written of the current part goes; the target is never touched.
  void discard() {
    gathered.release();
    std::error_code ec;
    if (fd >= 0) platform::close_checked(fd, ec);
    fd = -1;
    // Where the file cannot be removed its note stays, for the next start to try again.
    std::error_code remove_ec;
    if (!temp.name.empty() && held && held->remove(temp.name, remove_ec)) upload_temp::forget(temp);
    temp = {};
  }

  bool begin_part(const http::PartInfo& part) {
    if (failed || part.name != "file" || !part.has_filename) return true;
    saw_file_part = true;
    if (part.filename.empty()) return true;
    saw_named_file = true;
    safe_name = safe_file_name(part.filename);
    // An empty safe name would aim at the folder itself; a temporary's name would be
    // a file nobody sees.
    if (safe_name.empty() || upload_temp::is_temp_name(safe_name)) {
      fail(safe_name.empty() ? "(nombre vacío)" : safe_name,
           std::make_error_code(std::errc::invalid_argument));
      return true;
    }
    destination = folder / platform::path_from_utf8(safe_name);
    if (!fits_path_limit(destination)) {
      failed_status = 400;
      failed_message = PATH_TOO_LONG;
      fail(safe_name, std::make_error_code(std::errc::filename_too_long));
      return true;
    }
    if (ctx.data_dir.reaches(destination)) {
      failed_status = 404;
      fail(safe_name, std::make_error_code(std::errc::no_such_file_or_directory));
      return true;
    }
    std::error_code ec = held_error;
    if (held) fd = upload_temp::create(ctx.paths.config_dir, *held, temp, ec);
    if (fd < 0)
      fail(safe_name, ec);
    else
      gathered.attach(fd);
    return true;
  }

  bool part_data(std::string_view data) {
    std::error_code ec;
    if (fd >= 0 && !gathered.append(data, ec)) fail(safe_name, ec);
    return true;
  }

  bool end_part() {
    if (fd < 0) return true;
    std::error_code ec;
    if (!gathered.detach(ec)) {
      fail(safe_name, ec);
      return true;
    }
    const int done = fd;
    fd = -1;
    // An existing file is only replaced by content that is on the disk, so not even a
    // power cut can leave it empty; a new file skips the wait, as a copy would.
    const bool replacing = held->has(safe_name);
    const bool written = !replacing || platform::flush_to_disk(done, ec);
    const bool closed = platform::close_checked(done, ec);
    pause_before_rename(ctx);
    if (!closed || !written || !held->rename_replacing(temp.name, safe_name, ec)) {
      fail(safe_name, ec);
      return true;
    }
    upload_temp::forget(temp);
    stored.push_back(safe_name);
    return true;
  }

  http::Response complete() {
    gathered.release();
    if (failed && !failed_message.empty()) return failure(failed_message, failed_status);
    if (failed) return http::Response::error(failed_status);
    if (!saw_file_part) return failure("No file part", 400);
    if (!saw_named_file) return failure("No selected file", 400);
    std::string names;
    for (const std::string& name : stored) {
      if (!names.empty()) names += ", ";
      names += name;
    }
    ctx.log.log_activity(session, "Subida", "Archivos subidos: " + names + " a " + subpath);
    return success();
  }
};

}  // namespace

http::Handling upload(const http::Request& req, Session& session, ServerContext& ctx) {
  // Refused before a single byte of the body is read, let alone written.
  fs::path folder = check_modify_permissions(req.subpath, session, ctx);

  auto state = std::make_shared<Upload>(session, ctx);
  state->folder = without_trailing_separator(std::move(folder));
  state->subpath = req.subpath;
  // A body that is no multipart form has no part named `file` either.
  const std::string* type = req.header("content-type");
  if (type == nullptr || !http::multipart_boundary(*type)) {
    http::Handling refused;
    refused.respond_now = failure("No file part", 400);
    return refused;
  }
  // What the subpath names is not tested beforehand: a file or nothing fails the store.
  state->held = platform::FolderHandle::open(state->folder, state->held_error);

  http::Handling handling;
  handling.multipart.begin_part = [state](const http::PartInfo& p) { return state->begin_part(p); };
  handling.multipart.part_data = [state](std::string_view d) { return state->part_data(d); };
  handling.multipart.end_part = [state] { return state->end_part(); };
  handling.complete = [state](http::Request&) { return state->complete(); };
  handling.on_abort = [state] { state->discard(); };
  handling.body_error = [state](const std::string& why) {
    state->discard();
    if (state->failed && !state->failed_message.empty())
      return failure(state->failed_message, state->failed_status);
    if (state->failed) return http::Response::error(state->failed_status);
    std::cout << "Subida rechazada: " << why << std::endl;
    return failure("El envío de archivos no es válido", 400);
  };
  return handling;
}

http::Response upload_to_root(const http::Request&, Session&, ServerContext&) {
  return http::Response::error(403);
}

http::Response delete_file(const http::Request& req, Session& session, ServerContext& ctx) {
  const fs::path target =
      without_trailing_separator(check_modify_permissions(req.subpath, session, ctx));
  if (upload_temp::is_hidden(target)) throw http::HttpError(404);
  std::error_code ec;
  const bool link = platform::is_link(target);
  // A folder that holds the data directory (a home folder, a drive) would take it along.
  if (!link && ctx.data_dir.is_under(target)) throw http::HttpError(403);
  const fs::file_status own = fs::symlink_status(target, ec);
  if (!link && own.type() == fs::file_type::not_found) return success();
  if (!link && ec) return failure(platform::error_text(ec), 500);
  std::error_code ignored;
  const bool looks_like_folder = fs::is_directory(fs::status(target, ignored));
  if (!platform::remove_tree(target, ec)) return failure(platform::error_text(ec), 500);
  ctx.log.log_activity(
      session, "Borrado",
      (looks_like_folder ? "Carpeta borrada: " : "Archivo borrado: ") + name_of(target));
  return success();
}

http::Response rename_file(const http::Request& req, Session& session, ServerContext& ctx) {
  const TargetInfo info = modifiable_target(req.subpath, session, ctx);
  const fs::path target = without_trailing_separator(info.target);
  if (upload_temp::is_hidden(target)) throw http::HttpError(404);
  const std::string* new_name = req.form.get("new_name");
  if (new_name == nullptr || new_name->empty()) return failure("New name is required", 400);
  const std::string safe = safe_file_name(*new_name);
  const fs::path new_path =
      (target.parent_path() / platform::path_from_utf8(safe)).lexically_normal();
  // The shared folder itself would land beside its own folder: refused.
  if (!path_is_within(info.base, new_path)) throw http::HttpError(403);
  if (ctx.data_dir.reaches(new_path)) throw http::HttpError(404);
  if (!platform::is_link(target) && ctx.data_dir.is_under(target)) throw http::HttpError(403);

  std::error_code ec;
  if (safe.empty() || upload_temp::is_temp_name(safe))
    ec = std::make_error_code(std::errc::invalid_argument);
  else if (const char* refusal = rename_refusal(target, new_path))
    return failure(refusal, 400);
  else
    platform::rename_noreplace(target, new_path, ec);
  if (ec) return failure(platform::error_text(ec), 500);
  ctx.log.log_activity(session, "Renombrado", "Renombrado de " + name_of(target) + " a " + safe);
  return success();
}

http::Response create_folder(const http::Request& req, Session& session, ServerContext& ctx) {
  const TargetInfo info = modifiable_target(req.subpath, session, ctx);
  const fs::path target = without_trailing_separator(info.target);
  const std::string* folder_name = req.form.get("folder_name");
  if (folder_name == nullptr || folder_name->empty())
    return failure("Folder name is required", 400);
  const std::string safe = safe_file_name(*folder_name);
  const fs::path new_path = (target / platform::path_from_utf8(safe)).lexically_normal();
  if (!path_is_within(info.base, new_path)) throw http::HttpError(403);
  if (ctx.data_dir.reaches(new_path)) throw http::HttpError(404);

  // An empty safe name names the folder the request points at.
  std::error_code ec;
  if (safe.empty() || fs::exists(fs::symlink_status(new_path, ec)))
    return failure("La carpeta ya existe", 400);
  // Our temporaries' names are ours alone, as for uploads and renames.
  if (upload_temp::is_temp_name(safe))
    return failure(std::make_error_code(std::errc::invalid_argument).message(), 500);
  if (!fits_path_limit(new_path)) return failure(PATH_TOO_LONG, 400);
  fs::create_directories(target, ec);
  if (ec) return failure(platform::error_text(ec), 500);
  // Something made meanwhile by someone else counts as there before us.
  if (!fs::create_directory(new_path, ec)) {
    if (!ec || ec == std::errc::file_exists) return failure("La carpeta ya existe", 400);
    return failure(platform::error_text(ec), 500);
  }
  ctx.log.log_activity(session, "Nueva Carpeta", "Carpeta creada: " + safe + " en " + req.subpath);
  return success();
}

}  // namespace server::file_ops
