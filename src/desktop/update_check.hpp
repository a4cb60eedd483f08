#pragma once
// The check at every start: the update server's version document, and an offer when it
// announces a newer version than this one.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/update_options.hpp"
#include "desktop/update_queue.hpp"

namespace desktop {

struct UpdateOffer {
  std::string version;
  std::string url;  // the installer's announced address; may be empty
};

// "version" and url_key of a version document, each trimmed of white space: text as it
// is, a number as its JSON text, anything else (or nothing) as empty text. Throws
// std::exception when the body is not UTF-8 JSON holding an object.
UpdateOffer read_version_document(std::string_view body, const char* url_key);

// The server's offer when its version is newer than current_version; nullopt when not.
// Throws std::exception (FetchError, a JSON error) when the check itself fails.
std::optional<UpdateOffer> newer_version(const std::string& base_url, const UpdateOptions& options,
                                         std::string_view current_version,
                                         const std::atomic<bool>* cancel = nullptr);

// The check worker: posts ("FOUND", version, url) for a newer version; a failure prints
// "Error comprobando actualización: <why>" and posts nothing.
void check_update_worker(const std::string& base_url, const UpdateOptions& options,
                         const std::string& current_version, const UpdatePoster& poster,
                         const std::atomic<bool>& cancel);

}  // namespace desktop
