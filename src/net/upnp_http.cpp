/*
 * Runs one blocking HTTP request through libcurl and hands back the status and body. Each exchange
 * has its own easy handle, so no option carries over to the next, and collect gathers the answer
 * into a Body on the caller's stack. Transport failures and oversized answers throw Error, while
 * an HTTP error status is returned like any other for the caller to judge.
 */
#include "net/upnp_http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "net/upnp_client.hpp"

namespace net::upnp {
namespace {

// Shared by collect and http_exchange; too_large tells our own stop from other write errors.
struct Body {
  std::string text;
  std::size_t limit = 0;
  bool too_large = false;
};

// curl may deliver an answer in many pieces, so the cap is tested on the running total: with a
// limit of 100 and 90 bytes held, 10 more are taken and 11 are refused.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t bytes = size * count;
  if (body->text.size() + bytes > body->limit) {
    body->too_large = true;
    return 0;  // curl stops with a write error
  }
  body->text.append(data, bytes);
  return bytes;
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

void start_http() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpAnswer http_exchange(const HttpRequest& request) {
  start_http();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) throw Error("no se pudo preparar la conexión");
  CURL* handle = curl.get();
  Body body;
  body.limit = request.max_bytes;
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // The router is on the LAN: a proxy from the environment must not see these calls.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // the panel has other threads
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  // With the default 3000 ms the connection gets 2000; a request limited to 500 ms gets 500 for
  // both.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   std::min(request.timeout_ms, HTTP_CONNECT_TIMEOUT_MS));
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Celvara UPnP/1.1");
  std::string source;
  // The "host!" prefix makes curl read the value as an address, not as the name of a network
  // interface.
  if (!request.source_address.empty()) {
    // The router then sees us at the address we ask it to forward to.
    source = "host!" + request.source_address;
    curl_easy_setopt(handle, CURLOPT_INTERFACE, source.c_str());
  }
  // curl keeps only a pointer to this list, so it must live until the transfer is over.
  std::unique_ptr<curl_slist, ListDeleter> headers;
  std::string soap_header;
  if (!request.soap_action.empty()) {
    soap_header = "SOAPAction: \"" + request.soap_action + "\"";
    curl_slist* list = curl_slist_append(nullptr, "Content-Type: text/xml; charset=\"utf-8\"");
    list = curl_slist_append(list, soap_header.c_str());
    list = curl_slist_append(list, "Expect:");  // no 100-continue round trip
    headers.reset(list);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    // This also turns the request into a POST. curl does not copy the body, so request.body must
    // stay unchanged until curl_easy_perform returns.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }

  const CURLcode code = curl_easy_perform(handle);
  // Tested before the general case, whose text would report our own stop as a mere write error.
  if (body.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    throw Error("respuesta demasiado grande");
  }
  if (code == CURLE_OPERATION_TIMEDOUT) throw Error("sin respuesta a tiempo");
  if (code != CURLE_OK) throw Error(curl_easy_strerror(code));
  HttpAnswer answer;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(body.text);
  return answer;
}

}  // namespace net::upnp
