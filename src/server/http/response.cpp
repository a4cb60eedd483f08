/*
 * Builds the responses that handlers return and keeps the file descriptor in one of them from
 * being leaked or closed twice. The factories fill in status, body and Content-Type through
 * header(), and redirect() and error() both build on html(). Ownership of a descriptor travels
 * with each move, and whichever Response holds it last closes it on destruction or when it is
 * assigned over.
 */
#include "server/http/response.hpp"

#include <unistd.h>

#include <utility>

#include "text/ascii.hpp"

namespace http {

namespace {
// A negative fd counts as no file. The reset leaves the optional empty, so a second call does
// nothing.
void close_file(std::optional<FileBody>& file) {
  if (file && file->fd >= 0) ::close(file->fd);
  file.reset();
}
}  // namespace

// The descriptor has one owner: a move hands it over, so only one destructor closes it.
Response::Response(Response&& other) noexcept
    : status(other.status),
      headers(std::move(other.headers)),
      body(std::move(other.body)),
      file(std::exchange(other.file, std::nullopt)),
      producer(std::move(other.producer)),
      producer_size(other.producer_size),
      keep_alive(std::move(other.keep_alive)) {}

Response& Response::operator=(Response&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and then keep its dead number.
  if (this != &other) {
    close_file(file);
    status = other.status;
    headers = std::move(other.headers);
    body = std::move(other.body);
    // Moving an optional leaves the source engaged with the same fd number, and both destructors
    // would then close it; the exchange leaves the source empty.
    file = std::exchange(other.file, std::nullopt);
    producer = std::move(other.producer);
    producer_size = other.producer_size;
    keep_alive = std::move(other.keep_alive);
  }
  return *this;
}

// A file body that never reached the HTTP layer still owns its descriptor.
Response::~Response() {
  close_file(file);
}

// Appends without replacing: a name added twice stays in the list twice, and find_header() returns
// the first. Returning the object lets calls be chained.
Response& Response::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

const std::string* Response::find_header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (text::iequals(key, name)) return &value;
  return nullptr;
}

Response Response::html(std::string body, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.header("Content-Type", "text/html; charset=utf-8");
  return r;
}

Response Response::text(std::string body, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.header("Content-Type", "text/plain; charset=utf-8");
  return r;
}

Response Response::json_text(std::string body, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.header("Content-Type", "application/json");
  return r;
}

Response Response::redirect(std::string location) {
  Response r = html("<!doctype html><title>Redirigiendo</title>", 302);
  r.header("Location", std::move(location));
  return r;
}

// The views point at string literals, so they stay valid for the whole program. A status not
// listed, such as 418, gives the plain "Error".
std::string_view status_title(int status) {
  switch (status) {
    case 400:
      return "Petición incorrecta";
    case 403:
      return "Acceso denegado";
    case 404:
      return "No encontrado";
    case 405:
      return "Método no permitido";
    case 408:
      return "Tiempo de espera agotado";
    case 411:
      return "Falta la longitud";
    case 412:
      return "Precondición fallida";
    case 413:
      return "Contenido demasiado grande";
    case 416:
      return "Rango no satisfactorio";
    case 431:
      return "Cabeceras demasiado grandes";
    case 500:
      return "Error interno del servidor";
    case 503:
      return "Servicio no disponible";
    default:
      return "Error";
  }
}

// Only the number and a fixed title go into the markup, so nothing here needs HTML escaping. For
// 404 the page title reads "404 - No encontrado".
Response Response::error(int status) {
  std::string code = std::to_string(status);
  std::string title(status_title(status));
  return html(
      "<!doctype html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"
      "<title>" +
          code + " - " + title +
          "</title></head>"
          "<body style=\"font-family:sans-serif;background:#0f172a;color:#f8fafc;"
          "text-align:center;padding-top:15vh\"><h1>" +
          code + "</h1><p>" + title +
          "</p><p><a href=\"/\" style=\"color:#818cf8\">Volver al inicio</a></p></body></html>\n",
      status);
}

}  // namespace http
