/*
 * Asks the update server for its version document and turns the answer into an offer when that
 * version is higher. The worker calls newer_version(), which fetches the body, has
 * read_version_document() pick out two texts, and compares versions; an offer then goes to the
 * poster. Failures travel as exceptions up to the worker, which is where they stop.
 */
#include "desktop/update_check.hpp"

#include <iostream>
#include <nlohmann/json.hpp>

#include "desktop/update_http.hpp"
#include "desktop/version.hpp"
#include "platform/installer.hpp"
#include "text/ascii.hpp"

namespace desktop {
namespace {

// A version document is a few lines; a larger answer is not one.
constexpr std::size_t MAX_DOCUMENT_BYTES = 64 * 1024;

std::string text_of(const nlohmann::json& document, const char* key) {
  const auto found = document.find(key);
  if (found == document.end()) return {};
  if (found->is_string())
    return std::string(text::trim_ascii_space(found->get_ref<const std::string&>()));
  // A version sent as a bare number loses its trailing zeros: 2.10 is read as "2.1". Sent as a
  // string it stays "2.10".
  if (found->is_number()) return found->dump();
  return {};
}

}  // namespace

UpdateOffer read_version_document(std::string_view body, const char* url_key) {
  // parse checks the UTF-8 as well.
  const nlohmann::json document = nlohmann::json::parse(body);
  // Without this, a valid array or bare value would yield two empty texts and pass for "no update"
  // instead of a failed check.
  if (!document.is_object()) throw std::runtime_error("el documento de versión no es un objeto");
  return {text_of(document, "version"), text_of(document, url_key)};
}

std::optional<UpdateOffer> newer_version(const std::string& base_url, const UpdateOptions& options,
                                         std::string_view current_version,
                                         const std::atomic<bool>* cancel) {
  HttpsGet request;
  request.url = base_url + VERSION_DOCUMENT_PATH;
  request.ca_file = options.ca_file;
  request.timeout = options.check_timeout;
  request.cancel = cancel;
  // The installer kind of this system chooses which key of the document holds the address.
  const UpdateOffer offer = read_version_document(https_get(request, MAX_DOCUMENT_BYTES),
                                                  platform::installer_kind().url_key);
  if (offer.version.empty()) return std::nullopt;
  // Strictly greater: the same version, or an older one on the server, gives no offer.
  if (parse_version(offer.version) > parse_version(current_version)) return offer;
  return std::nullopt;
}

void check_update_worker(const std::string& base_url, const UpdateOptions& options,
                         const std::string& current_version, const UpdatePoster& poster,
                         const std::atomic<bool>& cancel) {
  try {
    if (const auto offer = newer_version(base_url, options, current_version, &cancel)) {
      poster.put({"FOUND", {offer->version, offer->url}});
    }
  } catch (const std::exception& error) {
    // Once cancelled, a failure is expected and goes unprinted.
    if (!cancel) std::cout << "Error comprobando actualización: " << error.what() << std::endl;
  }
}

}  // namespace desktop
