/*
 * Performs one blocking HTTPS GET through libcurl and delivers the body to a string in memory or
 * to an open file. Both public functions fill a Sink with a destination, a byte limit and the
 * caller's cancel flag, then give it to perform, which runs the transfer on a new curl handle.
 * While it runs, curl calls receive with pieces of the body and progress to ask about cancelling,
 * and both work on that same Sink. Afterwards perform turns the Sink's flags and curl's result
 * into a FetchError, or returns normally for a 2xx answer.
 */
#include "desktop/update_http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "desktop/update_options.hpp"

namespace desktop {
namespace {

struct Sink {
  std::string* text = nullptr;  // one of the two
  QFile* file = nullptr;
  std::uint64_t received = 0;
  std::uint64_t max_bytes = 0;
  bool too_large = false;
  bool write_failed = false;
  const std::atomic<bool>* cancel = nullptr;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  // received never passes max_bytes, so this subtraction cannot wrap, whereas adding bytes to
  // received could overflow under a huge limit. With a limit of 100 and 90 received, a piece of 10
  // is taken and one of 11 is refused whole.
  if (bytes > sink->max_bytes - sink->received) {
    sink->too_large = true;
    return 0;  // any short count makes curl stop with a write error
  }
  // Counted before the write, so after a failed write the total includes bytes that are not in the
  // file; https_download returns it only when perform did not throw.
  sink->received += bytes;
  if (sink->text != nullptr) {
    sink->text->append(data, bytes);
  } else if (sink->file->write(data, static_cast<qint64>(bytes)) != static_cast<qint64>(bytes)) {
    sink->write_failed = true;
    return 0;
  }
  return bytes;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* sink = static_cast<const Sink*>(user);
  // A non-zero result makes curl abort with CURLE_ABORTED_BY_CALLBACK, which perform reports as
  // "cancelado".
  return sink->cancel != nullptr && sink->cancel->load() ? 1 : 0;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string size_text(std::uint64_t bytes) {
  // Only exact multiples are shown in MiB, so the limit is never rounded: 536870912 gives "512
  // MiB" and 4096 gives "4096 bytes".
  return bytes % (1024 * 1024) == 0 ? std::to_string(bytes / (1024 * 1024)) + " MiB"
                                    : std::to_string(bytes) + " bytes";
}

void perform(const HttpsGet& request, Sink& sink) {
  init_curl_once();
  // Owned by a unique_ptr because the throws below would otherwise leak the handle.
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 curl_easy_cleanup);
  if (!curl) throw FetchError("no se pudo preparar la petición");
  CURL* handle = curl.get();
  // Starts empty so that the last error branch can tell whether curl wrote a message of its own.
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  // Downloaded code runs on this PC: never over plain HTTP, not even after a redirect.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, USER_AGENT);
  // Statuses of 400 and above end as CURLE_HTTP_RETURNED_ERROR, so the text of an error page is
  // not delivered as the body.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // the panel has other threads
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  const long ms = static_cast<long>(request.timeout.count());
  if (request.whole_timeout) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, ms);
  } else {
    // An installer takes as long as the line needs; only a silent server is given up on.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // curl takes whole seconds here, so ms is rounded up: 1500 gives 2. The minimum of 1 matters
    // because 0 would switch the silence check off.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, std::max(1L, (ms + 999) / 1000));
  }
  // curl refuses a declared Content-Length past this before the body starts.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.max_bytes));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  // curl calls the progress function only with this set to 0; without it a cancel would go
  // unnoticed.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &sink);

  const CURLcode result = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // The Sink's flags are tested before the general result: receive stops curl with the same write
  // error for an oversized body and for a failed write, and only the flags tell them apart.
  if (sink.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    throw FetchError("la respuesta pasa de " + size_text(sink.max_bytes));
  }
  if (sink.write_failed)
    throw FetchError("no se pudo escribir el archivo: " + sink.file->errorString().toStdString());
  if (result == CURLE_ABORTED_BY_CALLBACK) throw FetchError("cancelado");
  if (result == CURLE_HTTP_RETURNED_ERROR) {
    throw FetchError("respuesta HTTP " + std::to_string(status));
  }
  if (result != CURLE_OK) {
    throw FetchError(*error != '\0' ? error : curl_easy_strerror(result));
  }
  // A 3xx answer without a Location to follow still ends in CURLE_OK, so the status needs its own
  // check.
  if (status < 200 || status > 299) throw FetchError("respuesta HTTP " + std::to_string(status));
}

}  // namespace

std::string https_get(const HttpsGet& request, std::size_t max_bytes) {
  std::string body;
  Sink sink;
  sink.text = &body;
  sink.max_bytes = max_bytes;
  sink.cancel = request.cancel;
  perform(request, sink);
  return body;
}

// When this throws, file may already hold the first part of the body.
std::uint64_t https_download(const HttpsGet& request, QFile& file, std::uint64_t max_bytes) {
  Sink sink;
  sink.file = &file;
  sink.max_bytes = max_bytes;
  sink.cancel = request.cancel;
  perform(request, sink);
  return sink.received;
}

}  // namespace desktop
