/*
 * Fetches one URL over HTTP or HTTPS into memory, blocking the calling thread meanwhile. http_get
 * keeps a Transfer on its stack for the length of the call; collect appends the body to it within
 * the byte limit, and progress reads the cancel flag through it.
 */
#include "net/http_get.hpp"

#include <curl/curl.h>

#include <mutex>

namespace net {
namespace {

struct Transfer {
  std::string body;
  std::size_t max_bytes = 0;
  bool too_large = false;
  const std::atomic<bool>* cancel = nullptr;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // The body never grows past max_bytes, so the subtraction cannot wrap. With a limit of 4096 and
  // 4000 bytes held, 96 more fit and 97 are refused.
  if (bytes > transfer->max_bytes - transfer->body.size()) {
    transfer->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  transfer->body.append(data, bytes);
  return bytes;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(user);
  // Any non-zero result makes curl abort the transfer, which http_get returns as nullopt.
  return transfer->cancel != nullptr && transfer->cancel->load() ? 1 : 0;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<HttpAnswer> http_get(const std::string& url, long timeout_ms, std::size_t max_bytes,
                                   const std::atomic<bool>* cancel) {
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::nullopt;
  Transfer transfer;
  transfer.max_bytes = max_bytes;
  transfer.cancel = cancel;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // the panel has other threads
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // Without a cancel flag curl's progress calls stay off, and the time-out alone bounds the wait.
  if (cancel != nullptr) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  }
  const CURLcode result = curl_easy_perform(curl);
  HttpAnswer answer;
  // The status has to be read before the cleanup, which frees the handle.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_cleanup(curl);
  // A status such as 404 is no curl failure here, so it reaches the caller together with its body.
  if (result != CURLE_OK || transfer.too_large) return std::nullopt;
  answer.body = std::move(transfer.body);
  return answer;
}

}  // namespace net
