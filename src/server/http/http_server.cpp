#include "server/http/http_server.hpp"

#include <microhttpd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>

#include "platform/fd_io.hpp"
#include "platform/socket_address.hpp"
#include "server/http/compression.hpp"
#include "server/http/connection_guard.hpp"
#include "server/http/form.hpp"
#include "server/http/http_error.hpp"
#include "server/http/url.hpp"
#include "text/ascii.hpp"
#include "text/decimal.hpp"

namespace http {

struct HttpServer::Impl {
  ServerOptions options;
  Dispatcher dispatch;
  Finisher finish;
  std::unique_ptr<ConnectionGuard> guard;
  MHD_Daemon* daemon = nullptr;
};

namespace {

// Everything one request carries between the library's callbacks.
struct Exchange {
  Request request;
  Handling handling;
  std::unique_ptr<MultipartReader> multipart;
  std::optional<Response> pending;  // decided before the request was fully read
  bool answered = false;
  bool form_from_multipart = false;
  std::uint64_t body_bytes = 0;
  std::shared_ptr<void> keep_alive;
};

std::string client_address(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return {};
  return platform::socket_address_text(info->client_addr);
}

ConnectionGuard::Entry* guard_entry(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info == nullptr ? nullptr : static_cast<ConnectionGuard::Entry*>(info->socket_context);
}

MHD_Result admit(void* cls, const sockaddr* peer, socklen_t) {
  return static_cast<ConnectionGuard*>(cls)->admits(peer) ? MHD_YES : MHD_NO;
}

void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                   MHD_ConnectionNotificationCode code) {
  auto& guard = *static_cast<ConnectionGuard*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* fd =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* peer =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (fd == nullptr) return;
    *socket_context = guard.opened(static_cast<std::uintptr_t>(fd->connect_fd),
                                   peer != nullptr ? peer->client_addr : nullptr);
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    guard.closed(static_cast<ConnectionGuard::Entry*>(*socket_context));
    *socket_context = nullptr;
  }
}

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* headers = static_cast<HeaderList*>(cls);
  headers->emplace_back(text::ascii_lowercase(key ? key : ""), value ? value : "");
  return MHD_YES;
}

MHD_Result collect_argument(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* query = static_cast<std::string*>(cls);
  if (!query->empty()) query->push_back('&');
  query->append(key ? key : "");
  if (value != nullptr) query->append("=").append(value);
  return MHD_YES;
}

// Paths reach us as sent; decoding is ours, so a bad escape is refused rather than guessed.
size_t keep_escapes(void*, MHD_Connection*, char* text) {
  return std::strlen(text);
}

ssize_t produce(void* cls, uint64_t pos, char* buf, size_t max) {
  auto* producer = static_cast<BodyProducer*>(cls);
  long long n = (*producer)(pos, buf, max);
  if (n < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (n == 0) return MHD_CONTENT_READER_END_OF_STREAM;
  return static_cast<ssize_t>(n);
}

void free_producer(void* cls) {
  delete static_cast<BodyProducer*>(cls);
}

void free_string(void* cls) {
  delete static_cast<std::string*>(cls);
}

ssize_t no_content(void*, uint64_t, char*, size_t) {
  return MHD_CONTENT_READER_END_OF_STREAM;
}

// This library version gives every reply of known length a Content-Length, and a 304
// may carry only the representation's own (RFC 9110, 8.6); so a 304 declares no body,
// which the library can end only by closing the connection.
MHD_Response* not_modified_response() {
  MHD_Response* r =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 1, no_content, nullptr, nullptr);
  if (r != nullptr) MHD_set_response_options(r, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
  return r;
}

constexpr std::uint64_t SMALL_FILE_BYTES = 32 * 1024;

// The file's range into body; false (body left empty) when it cannot be read whole.
bool read_whole(const FileBody& file, std::string& body) {
  body.resize(static_cast<std::size_t>(file.length));
  std::size_t done = 0;
  while (done < body.size()) {
    std::error_code ec;
    const long long n =
        platform::read_at(file.fd, body.data() + done, body.size() - done, file.offset + done, ec);
    if (n <= 0) {
      body.clear();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

MHD_Response* buffer_response(std::string text) {
  auto* body = new std::string(std::move(text));
  MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), body->data(), free_string, body);
  if (r == nullptr) delete body;
  return r;
}

MHD_Result send(HttpServer::Impl& impl, MHD_Connection* connection, Exchange& ex,
                Response response) {
  impl.guard->underway(guard_entry(connection));
  if (impl.finish) impl.finish(ex.request, response);
  compress_for(ex.request, response);
  MHD_Response* r = nullptr;
  if (response.status == 304) {
    r = not_modified_response();
  } else if (response.file && response.file->length <= SMALL_FILE_BYTES &&
             read_whole(*response.file, response.body)) {
    // A small file goes out from memory: head and body in one send, where a
    // descriptor costs a send of its own for the head and a sendfile for the body.
    r = buffer_response(std::move(response.body));
  } else if (response.file) {
    r = MHD_create_response_from_fd_at_offset64(response.file->length, response.file->fd,
                                                response.file->offset);
    if (r != nullptr) response.file->fd = -1;  // the library closes it now
  } else if (response.producer) {
    auto* producer = new BodyProducer(std::move(response.producer));
    r = MHD_create_response_from_callback(response.producer_size.value_or(MHD_SIZE_UNKNOWN),
                                          64 * 1024, produce, producer, free_producer);
    if (r == nullptr) delete producer;
  } else {
    r = buffer_response(std::move(response.body));
  }
  if (r == nullptr) return MHD_NO;
  for (const auto& [name, value] : response.headers)
    MHD_add_response_header(r, name.c_str(), value.c_str());
  ex.keep_alive = std::move(response.keep_alive);
  ex.answered = true;
  MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), r);
  MHD_destroy_response(r);
  return queued;
}

Response run_guarded(const std::function<Response()>& body) {
  try {
    return body();
  } catch (const HttpError& e) {
    return Response::error(e.status());
  } catch (const std::exception& e) {
    std::cout << "Error atendiendo la petición: " << e.what() << std::endl;
  } catch (...) {
    std::cout << "Error atendiendo la petición: excepción desconocida" << std::endl;
  }
  return Response::error(500);
}

Response body_refused(Exchange& ex, const std::string& why) {
  if (ex.handling.on_abort) {
    auto abort = std::move(ex.handling.on_abort);
    ex.handling.on_abort = nullptr;
    abort();
  }
  if (ex.handling.body_error) return run_guarded([&] { return ex.handling.body_error(why); });
  return Response::error(400);
}

std::optional<std::uint64_t> declared_length(const Request& request) {
  const std::string* value = request.header("content-length");
  if (value == nullptr || value->empty() || value->size() > 19) return std::nullopt;
  return text::parse_digits(*value);
}

bool has_body(const Request& request) {
  auto length = declared_length(request);
  return (length && *length > 0) || request.header("transfer-encoding") != nullptr;
}

// Headers are in: build the request, ask the dispatcher, prepare the body reader.
MHD_Result begin(HttpServer::Impl& impl, MHD_Connection* connection, Exchange& ex, const char* url,
                 const char* method) {
  Request& req = ex.request;
  req.method = method;
  req.raw_path = url;
  req.client_ip = client_address(connection);
  MHD_get_connection_values(connection, MHD_HEADER_KIND, collect_header, &req.headers);
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collect_argument, &req.query);
  auto decoded = percent_decode(req.raw_path);
  if (!decoded || decoded->empty() || decoded->front() != '/')
    return send(impl, connection, ex, Response::error(400));
  req.path = std::move(*decoded);

  try {
    ex.handling = impl.dispatch(req);
  } catch (const HttpError& e) {
    ex.handling = Handling{};
    ex.handling.respond_now = Response::error(e.status());
  } catch (const std::exception& e) {
    std::cout << "Error atendiendo la petición: " << e.what() << std::endl;
    ex.handling = Handling{};
    ex.handling.respond_now = Response::error(500);
  }
  Handling& h = ex.handling;
  // A small form body (the sign-in's) is due with the head; other bodies are read
  // only for signed-in clients and may take as long as the upload does.
  if (!(h.body == BodyKind::form && has_body(req))) impl.guard->underway(guard_entry(connection));
  if (h.respond_now || h.body == BodyKind::none) {
    Response response =
        h.respond_now ? std::move(*h.respond_now) : run_guarded([&] { return h.complete(req); });
    // Answering before the library has seen the end of the request makes it drop
    // the connection; that is right only for a body we refuse to read.
    if (has_body(req)) return send(impl, connection, ex, std::move(response));
    ex.pending = std::move(response);
    return MHD_YES;
  }
  if (h.body == BodyKind::form || h.body == BodyKind::whole) {
    auto length = declared_length(req);
    if (length && *length > h.max_body) return send(impl, connection, ex, Response::error(413));
    const std::string* type = req.header("content-type");
    auto boundary = type ? multipart_boundary(*type) : std::nullopt;
    if (h.body == BodyKind::form && boundary) {
      // Browsers post small forms as multipart too: gather their fields.
      auto field = std::make_shared<std::pair<std::string, std::string>>();
      MultipartEvents events;
      events.begin_part = [field](const PartInfo& part) {
        *field = {part.name, {}};
        return true;
      };
      events.part_data = [field](std::string_view data) {
        field->second.append(data);
        return true;
      };
      events.end_part = [field, &req] {
        req.form.fields.push_back(std::move(*field));
        return true;
      };
      ex.multipart = std::make_unique<MultipartReader>(*boundary, std::move(events));
      ex.form_from_multipart = true;
    }
  } else {
    const std::string* type = req.header("content-type");
    auto boundary = type ? multipart_boundary(*type) : std::nullopt;
    if (!boundary) return send(impl, connection, ex, body_refused(ex, "no es multipart/form-data"));
    ex.multipart = std::make_unique<MultipartReader>(*boundary, h.multipart);
  }
  return MHD_YES;
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char*, const char* upload_data, size_t* upload_data_size,
                      void** con_cls) {
  auto& impl = *static_cast<HttpServer::Impl*>(cls);
  if (*con_cls == nullptr) {
    auto* ex = new Exchange;
    *con_cls = ex;
    return begin(impl, connection, *ex, url, method);
  }
  auto& ex = *static_cast<Exchange*>(*con_cls);
  if (ex.pending) {
    // The library only takes an answer once the body has ended, so the rest of a
    // refused body is read and dropped first.
    if (*upload_data_size > 0) {
      *upload_data_size = 0;
      return MHD_YES;
    }
    Response response = std::move(*ex.pending);
    ex.pending.reset();
    return send(impl, connection, ex, std::move(response));
  }
  if (ex.answered) {  // answered early: whatever body still arrives is dropped
    *upload_data_size = 0;
    return MHD_YES;
  }
  Request& req = ex.request;
  if (*upload_data_size > 0) {
    std::string_view chunk(upload_data, *upload_data_size);
    *upload_data_size = 0;
    ex.body_bytes += chunk.size();
    if (ex.handling.body != BodyKind::multipart && ex.body_bytes > ex.handling.max_body) {
      req.body.clear();
      req.body.shrink_to_fit();
      ex.pending = Response::error(413);
      return MHD_YES;
    }
    if (ex.multipart) {
      if (!ex.multipart->feed(chunk)) ex.pending = body_refused(ex, ex.multipart->error());
    } else {
      req.body.append(chunk);
    }
    return MHD_YES;
  }
  // The whole body is in; what the handler does with it may take its time.
  impl.guard->underway(guard_entry(connection));
  if (ex.multipart && !ex.multipart->finish())
    return send(impl, connection, ex, body_refused(ex, ex.multipart->error()));
  if (ex.handling.body == BodyKind::form && !ex.form_from_multipart) {
    req.form = parse_form_urlencoded(req.body);
    req.body.clear();
  }
  ex.handling.on_abort = nullptr;
  return send(impl, connection, ex, run_guarded([&] { return ex.handling.complete(req); }));
}

void on_completed(void* cls, MHD_Connection* connection, void** con_cls,
                  MHD_RequestTerminationCode) {
  // The next request's head is due from the end of this one.
  static_cast<HttpServer::Impl*>(cls)->guard->waiting(guard_entry(connection));
  auto* ex = static_cast<Exchange*>(*con_cls);
  *con_cls = nullptr;
  if (ex == nullptr) return;
  if (ex->handling.on_abort) {
    try {
      ex->handling.on_abort();
    } catch (...) {
    }
  }
  delete ex;
}

}  // namespace

HttpServer::HttpServer(ServerOptions options, Dispatcher dispatch, Finisher finish)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->dispatch = std::move(dispatch);
  impl_->finish = std::move(finish);
}

HttpServer::~HttpServer() {
  stop();
}

bool HttpServer::start(std::string& error) {
  const ServerOptions& o = impl_->options;
  // A sixteenth of the table stays free for fresh clients while heads are pending.
  const unsigned reserve = std::max(1u, o.connection_limit / 16);
  impl_->guard = std::make_unique<ConnectionGuard>(
      std::chrono::seconds(o.head_timeout_seconds),
      o.connection_limit > reserve ? o.connection_limit - reserve : 1, o.per_address_limit);
  // A thread per connection: slow disk work in one request never holds up another,
  // and poll() keeps working past a thousand open sockets.
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
  impl_->daemon = MHD_start_daemon(
      flags, o.port, &admit, impl_->guard.get(), &on_request, impl_.get(),
      MHD_OPTION_CONNECTION_LIMIT, o.connection_limit, MHD_OPTION_CONNECTION_TIMEOUT,
      o.idle_timeout_seconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, o.connection_memory,
      MHD_OPTION_NOTIFY_COMPLETED, &on_completed, impl_.get(), MHD_OPTION_NOTIFY_CONNECTION,
      &on_connection, impl_->guard.get(), MHD_OPTION_UNESCAPE_CALLBACK, &keep_escapes, nullptr,
      MHD_OPTION_END);
  if (impl_->daemon == nullptr) {
    error = "no se pudo escuchar en el puerto " + std::to_string(o.port) + ": " +
            std::strerror(errno ? errno : EADDRINUSE);
    return false;
  }
  return true;
}

void HttpServer::stop() {
  if (impl_ && impl_->daemon != nullptr) {
    MHD_stop_daemon(impl_->daemon);
    impl_->daemon = nullptr;
  }
  if (impl_) impl_->guard.reset();
}

}  // namespace http
