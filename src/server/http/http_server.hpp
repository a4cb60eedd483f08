#pragma once
// The one wrapper around the HTTP library: turns its callbacks into Request and
// Response values, reads bodies the way each route asks, and applies the limits that
// keep idle, slow or hostile clients from starving everyone else.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/http/multipart.hpp"
#include "server/http/request.hpp"
#include "server/http/response.hpp"

namespace http {

enum class BodyKind { none, form, whole, multipart };

// What to do with a request once its headers are in.
struct Handling {
  std::optional<Response> respond_now;  // answer at once; any body is not read
  BodyKind body = BodyKind::none;
  std::size_t max_body = 0;                    // cap for form and whole bodies (413 above it)
  MultipartEvents multipart;                   // for multipart bodies
  std::function<Response(Request&)> complete;  // runs once the body is in
  std::function<Response(const std::string& why)> body_error;  // malformed body; default 400
  std::function<void()> on_abort;  // the request ended before complete ran (client gone, bad body)
};

using Dispatcher = std::function<Handling(Request&)>;
// Last touch on every response, the layer's own error pages included (common headers).
using Finisher = std::function<void(const Request&, Response&)>;

struct ServerOptions {
  std::uint16_t port = 8080;
  unsigned connection_limit = 1536;
  // A household's devices each have their own address, and a phone or a browser opens
  // a handful; more from one address is someone holding slots. The PC's own
  // 127.0.0.1 and ::1 are not limited.
  unsigned per_address_limit = 32;
  // From a connection's start, or the end of its previous answer, to the end of the
  // request head (and of a small form body); bytes trickled in do not restart it.
  unsigned head_timeout_seconds = 10;
  // Stalls inside a request (a download's reader, an upload's sender).
  unsigned idle_timeout_seconds = 60;
  std::size_t connection_memory = 64 * 1024;  // request line and headers must fit
};

class HttpServer {
 public:
  HttpServer(ServerOptions options, Dispatcher dispatch, Finisher finish);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on 0.0.0.0 at the port; false with a reason when it cannot.
  bool start(std::string& error);
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
