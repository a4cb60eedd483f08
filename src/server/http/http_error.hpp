#pragma once
#include <stdexcept>
#include <string>

namespace http {

// Ends the request with a generic error page of this status, from anywhere in a handler.
class HttpError : public std::runtime_error {
 public:
  explicit HttpError(int status)
      : std::runtime_error("HTTP " + std::to_string(status)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace http
