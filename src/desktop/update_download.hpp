#pragma once
// Fetching an announced installer into the temporary folder: the addresses tried in
// turn, each installer streamed to a partial file, checked against its maker's signature
// once closed, and given its final name only then, so no unchecked file is ever the one
// that runs. Plus the clean-up of installers left from earlier updates.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/update_options.hpp"
#include "desktop/update_queue.hpp"

namespace desktop {

inline constexpr const char* INSTALLER_PREFIX = "Celvara_Instalador";
inline constexpr const char* PARTIAL_SUFFIX = ".part";

// "Celvara_Instalador_v" + version + the OS's installer extension, the version reduced to
// ASCII letters, digits, ".", "-" and "_": one plain name, nothing a script would read.
std::string installer_file_name(std::string_view version);

// The announced address when there is one, then the three fixed ones on the server.
std::vector<std::string> installer_addresses(const std::string& base_url,
                                             const std::string& version,
                                             const std::string& announced);

// options.temp_dir, else the system's temporary folder.
std::filesystem::path installer_dir(const UpdateOptions& options);

// Tries each address until one gives a signed installer, printing
// "Error descargando desde <url>: <why>" for each that does not. The verified file's
// path, or nullopt; a file that failed is never left behind.
std::optional<std::filesystem::path> download_installer(const std::string& base_url,
                                                        const UpdateOptions& options,
                                                        const std::string& version,
                                                        const std::string& announced,
                                                        const std::atomic<bool>* cancel = nullptr);

// The download worker: posts ("DOWNLOADED", path, version) or ("FAILED").
void download_worker(const std::string& base_url, const UpdateOptions& options,
                     const std::string& version, const std::string& announced,
                     const UpdatePoster& poster, const std::atomic<bool>& cancel);

// Deletes the installers (and partial downloads) of earlier updates in dir, and nothing
// else; a file that cannot be deleted is skipped.
void cleanup_temp_installers(const std::filesystem::path& dir);

}  // namespace desktop
