#pragma once
// A video's seeks and a resumed download are one viewing of a file, not hundreds:
// within a session, range requests for a file seen in the last ten minutes join that
// viewing. Everything else, the first request of a session for a file whatever its
// range included, is a new entry in the owner's log.
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

inline constexpr double VIEWING_SECONDS = 600;
// Viewings remembered at once; past this the oldest is forgotten, and its next range
// request logs again: an entry too many, never one too few.
inline constexpr std::size_t MAX_VIEWINGS = 4096;

class Viewings {
 public:
  // Whether a request for the file is to be logged; remembers it either way. key names
  // the session, the file and how it is sent; is_range: it carries a Range header.
  bool is_new(const std::string& key, bool is_range, double now);

 private:
  struct Seen {
    double last = 0;
    std::list<std::string>::iterator order;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Seen> seen_;
  std::list<std::string> order_;  // oldest use first
};

}  // namespace server
