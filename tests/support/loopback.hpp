#pragma once
// Raw connections to a server on 127.0.0.0/8, below what an HTTP client library does.
#include <string>

namespace testing_support {

// A connected socket to 127.0.0.1:port, or -1.
int connect_loopback(int port);
// The same from another source address of 127.0.0.0/8, as clients from many addresses
// would come; a receive buffer other than 0 makes a client that takes in little.
int connect_loopback_from(const std::string& source, int port, int receive_buffer = 0);
// Whether something accepts connections on 127.0.0.1:port.
bool accepts_connections(int port);

// Sends every byte unless the peer closes first.
void send_all(int fd, const std::string& bytes);

// Sends raw bytes on a fresh connection and returns what came back before the server
// closed or the timeout passed.
std::string raw_exchange(int port, const std::string& bytes, int timeout_ms = 3000);

// What the server sends back on fd until it closes, the seconds pass, or a head and a
// JSON body's closing brace are in.
std::string read_reply(int fd, int seconds = 10);

// The status of GET / at 127.0.0.1:port, -1 when nothing answers.
int http_status(int port);

// Listens on 127.0.0.1:port for as long as it lives, as another program would.
class PortHolder {
 public:
  explicit PortHolder(int port);
  ~PortHolder();
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

}  // namespace testing_support
