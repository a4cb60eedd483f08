/*
 * Downloads an installer and hands over its path once its signature has been verified.
 * download_worker() calls download_installer(), which walks the candidate addresses and runs
 * fetch_signed() on each until one succeeds; a failure there is an exception that is printed
 * before the next address is tried. Partial and final file share one folder and differ by a
 * suffix, which cleanup_temp_installers() also recognises when it clears out old ones.
 */
#include "desktop/update_download.hpp"

#include <QDir>
#include <QFile>
#include <iostream>

#include "desktop/update_http.hpp"
#include "desktop/update_signature.hpp"
#include "platform/installer.hpp"
#include "platform/paths.hpp"
#include "platform/rename.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;

// A signature is 64 bytes; a little room tells a long one from a short one.
constexpr std::size_t MAX_SIGNATURE_BYTES = 1024;

bool allowed_in_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

QString qt_path(const fs::path& path) {
  return QString::fromStdString(platform::path_to_utf8(path));
}

// The size test comes first because the subtraction would wrap round for a text shorter than the
// ending.
bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// One address: the installer into the partial file, closed, then its signature; renamed
// to the final name only once it verifies. Throws with the reason.
fs::path fetch_signed(const std::string& url, const UpdateOptions& options, const fs::path& target,
                      const std::atomic<bool>* cancel) {
  // concat adds to the whole name, keeping the installer's extension in front of the suffix.
  const fs::path partial = fs::path(target).concat(PARTIAL_SUFFIX);
  const QString partial_name = qt_path(partial);
  // One left by an earlier run (or put there by someone else) is never written through.
  QFile::remove(partial_name);
  QFile file(partial_name);
  // NewOnly refuses a file that already exists, so one that reappears after the removal above
  // makes this fail instead of being written to.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    throw FetchError("no se pudo crear " + partial_name.toStdString() + ": " +
                     file.errorString().toStdString());
  }
  HttpsGet request;
  request.url = url;
  request.ca_file = options.ca_file;
  request.timeout = options.download_timeout;
  request.whole_timeout = false;
  request.cancel = cancel;
  const std::uint64_t bytes = https_download(request, file, options.max_installer_bytes);
  // Closing flushes what is still buffered, so a full disk may show only now. The check has to
  // follow it, and the signature test below reads the file by name, so it needs the complete
  // content on disk.
  file.close();
  if (file.error() != QFileDevice::NoError) {
    throw FetchError("no se pudo escribir el instalador: " + file.errorString().toStdString());
  }
  // Turns away a short answer, such as an error page, before asking for its signature.
  if (bytes < MIN_INSTALLER_BYTES) {
    throw FetchError("la respuesta tiene " + std::to_string(bytes) + " bytes, no es un instalador");
  }

  // The same request is used again, so the CA file, timeouts and cancel flag of the download hold
  // for the signature too.
  request.url = url + ".sig";
  std::string signature;
  try {
    signature = https_get(request, MAX_SIGNATURE_BYTES);
  } catch (const FetchError& error) {
    // Wrapped so that the printed reason tells a missing signature from a failed installer
    // download.
    throw FetchError(std::string("sin firma (") + error.what() + ")");
  }
  if (const std::string problem = signature_problem(partial_name, signature, options.public_key);
      !problem.empty()) {
    throw FetchError(problem);
  }
  std::error_code ec;
  // Last on purpose: the final name must not exist for content that has not passed the signature
  // test. Both names are in one folder, so the rename stays within one file system.
  if (!platform::rename_replacing(partial, target, ec)) {
    throw FetchError("no se pudo dar nombre al instalador: " + ec.message());
  }
  return target;
}

}  // namespace

std::string installer_file_name(std::string_view version) {
  std::string name = std::string(INSTALLER_PREFIX) + "_v";
  // Dropping separators keeps the result a single file name: "1.2/../3" becomes "1.2..3".
  for (const char c : version) {
    if (allowed_in_name(c)) name += c;
  }
  return name + platform::installer_kind().extension;
}

std::vector<std::string> installer_addresses(const std::string& base_url,
                                             const std::string& version,
                                             const std::string& announced) {
  const std::string extension = platform::installer_kind().extension;
  std::vector<std::string> addresses;
  // An empty address is left out, giving three candidates instead of four. Duplicates are kept, so
  // an announced address equal to a fixed one may be tried twice.
  if (!announced.empty()) addresses.push_back(announced);
  addresses.push_back(base_url + "/celvara/archivo/" + INSTALLER_PREFIX + extension);
  addresses.push_back(base_url + "/celvara/" + INSTALLER_PREFIX + extension);
  addresses.push_back(base_url + "/celvara/" + INSTALLER_PREFIX + "_v" + version + extension);
  return addresses;
}

fs::path installer_dir(const UpdateOptions& options) {
  if (!options.temp_dir.empty()) return options.temp_dir;
  // Native separators: the hand-off compares this path with those Windows reports.
  return platform::path_from_utf8(QDir::toNativeSeparators(QDir::tempPath()).toStdString());
}

std::optional<fs::path> download_installer(const std::string& base_url,
                                           const UpdateOptions& options, const std::string& version,
                                           const std::string& announced,
                                           const std::atomic<bool>* cancel) {
  // make_preferred also covers a temp_dir given with forward slashes, which installer_dir returns
  // as it is.
  const fs::path target = (installer_dir(options) / installer_file_name(version)).make_preferred();
  for (const std::string& url : installer_addresses(base_url, version, announced)) {
    // Looked at between addresses; during a transfer the request carries the flag. A transfer that
    // throws because of it is cleaned up and printed like other failures, and the next round ends
    // here.
    if (cancel != nullptr && *cancel) return std::nullopt;
    try {
      return fetch_signed(url, options, target, cancel);
    } catch (const std::exception& error) {
      // By now the QFile in fetch_signed has been destroyed, so the partial file is closed and
      // Windows can delete it.
      QFile::remove(qt_path(fs::path(target).concat(PARTIAL_SUFFIX)));
      std::cout << "Error descargando desde " << url << ": " << error.what() << std::endl;
    }
  }
  return std::nullopt;
}

void download_worker(const std::string& base_url, const UpdateOptions& options,
                     const std::string& version, const std::string& announced,
                     const UpdatePoster& poster, const std::atomic<bool>& cancel) {
  const auto installer = download_installer(base_url, options, version, announced, &cancel);
  if (installer) {
    poster.put({"DOWNLOADED", {platform::path_to_utf8(*installer), version}});
  } else {
    // Also posted after a cancel, as download_installer gives nullopt for both.
    poster.put({"FAILED", {}});
  }
}

// Goes by name alone, so it must not run while a download into dir is under way: it would take
// that partial file as well.
void cleanup_temp_installers(const fs::path& dir) {
  const std::string extension = platform::installer_kind().extension;
  std::error_code ec;
  // A folder that is missing or cannot be read ends the loop without an exception.
  for (fs::directory_iterator entry(dir, ec), end; !ec && entry != end; entry.increment(ec)) {
    const std::string name = platform::path_to_utf8(entry->path().filename());
    // Prefix and ending must both fit: a partial file fits through the second ending, while other
    // files that merely start with the prefix stay.
    const bool ours =
        name.starts_with(INSTALLER_PREFIX) &&
        (ends_with(name, extension) || ends_with(name, extension + std::string(PARTIAL_SUFFIX)));
    std::error_code regular_ec;
    // A directory with a fitting name is left alone.
    if (!ours || !entry->is_regular_file(regular_ec)) continue;
    std::error_code remove_ec;
    fs::remove(entry->path(), remove_ec);  // one still in use is skipped
  }
}

}  // namespace desktop
