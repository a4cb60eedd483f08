#pragma once
#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/request.hpp"

namespace http {

// Fills buf with up to max bytes of the body from position pos; returns the count,
// 0 at the end, or -1 on failure (the connection is then closed).
using BodyProducer = std::function<long long(std::uint64_t pos, char* buf, std::size_t max)>;

// A file body: an open descriptor handed over to the HTTP layer, which closes it.
struct FileBody {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Response {
  int status = 200;
  HeaderList headers;
  std::string body;  // used when neither file nor producer is set
  std::optional<FileBody> file;
  BodyProducer producer;                       // streamed body
  std::optional<std::uint64_t> producer_size;  // nullopt: unknown length
  std::shared_ptr<void> keep_alive;            // released once the response is finished

  Response() = default;
  Response(Response&& other) noexcept;
  Response& operator=(Response&& other) noexcept;
  ~Response();

  Response& header(std::string name, std::string value);
  const std::string* find_header(std::string_view name) const;

  static Response html(std::string body, int status = 200);
  static Response text(std::string body, int status = 200);
  static Response json_text(std::string body, int status = 200);
  static Response redirect(std::string location);
  // Generic page for an error status (400, 403, 404, 405, 413, 500, ...).
  static Response error(int status);
};

// Reason phrase and Spanish wording for an error status.
std::string_view status_title(int status);

}  // namespace http
