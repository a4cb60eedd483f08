#pragma once
// The update's requests: HTTPS only (certificates and host names checked, redirects only
// to HTTPS), the User-Agent every request carries, the waits they are allowed, and bodies
// bounded in size, the large ones streamed to a file.
#include <QFile>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace desktop {

struct HttpsGet {
  std::string url;
  std::string ca_file;  // empty: the system's certificates
  std::chrono::milliseconds timeout{5000};
  bool whole_timeout = true;  // false: the time to connect, and of silence once connected
  const std::atomic<bool>* cancel = nullptr;
};

// Why a request gave nothing usable, in words for the console line.
class FetchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The body of a 2xx answer; throws FetchError otherwise or past max_bytes.
std::string https_get(const HttpsGet& request, std::size_t max_bytes);

// Streams the body of a 2xx answer into file (open for writing): refused by its
// Content-Length before any byte when that is past max_bytes, and stopped as soon as the
// bytes received pass it. The bytes written; throws FetchError.
std::uint64_t https_download(const HttpsGet& request, QFile& file, std::uint64_t max_bytes);

}  // namespace desktop
