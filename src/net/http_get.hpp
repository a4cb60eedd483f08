#pragma once
// One bounded HTTP(S) GET through libcurl, shared by the look-ups of outside services.
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

namespace net {

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// The answer, whatever its status; nullopt when there is none: no connection, the
// time-out, a body past max_bytes, or cancel set while waiting (checked often enough
// that a closing panel is not held for the whole time-out). No redirects are followed.
std::optional<HttpAnswer> http_get(const std::string& url, long timeout_ms, std::size_t max_bytes,
                                   const std::atomic<bool>* cancel = nullptr);

}  // namespace net
