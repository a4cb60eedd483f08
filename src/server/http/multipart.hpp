#pragma once
// Streaming multipart/form-data reader: parts are reported as their bytes arrive,
// never held whole, so an upload of any size needs a few kilobytes of memory.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct PartInfo {
  std::string name;           // form field name from Content-Disposition
  std::string filename;       // as sent by the browser (UTF-8), may be empty
  bool has_filename = false;  // a filename parameter was present (possibly empty)
  std::string content_type;   // empty when the part has none
};

struct MultipartEvents {
  // Each returns false to stop the parse (the feed then fails with the handler's reason).
  std::function<bool(const PartInfo&)> begin_part;
  std::function<bool(std::string_view data)> part_data;
  std::function<bool()> end_part;
};

struct MultipartLimits {
  std::size_t max_header_bytes = 16 * 1024;  // headers of one part
  std::size_t max_parts = 10000;
};

// The boundary parameter of a multipart/form-data Content-Type; nullopt when the type
// is another or the boundary is missing or longer than 70 characters.
std::optional<std::string> multipart_boundary(std::string_view content_type);

class MultipartReader {
 public:
  MultipartReader(std::string boundary, MultipartEvents events, MultipartLimits limits = {});

  // Feeds the next chunk of the body, of any size down to one byte. False on a
  // malformed body, a limit passed or a handler that refused; error() says which.
  bool feed(std::string_view chunk);

  // Called when the body has ended: true only when the closing boundary was seen.
  bool finish();

  const std::string& error() const { return error_; }

 private:
  enum class Phase {
    preamble,
    after_delimiter,
    close_dash,
    padding,
    padding_cr,
    headers,
    data,
    epilogue,
    failed,
    finished
  };

  bool fail(std::string reason);
  std::size_t scan(std::string_view chunk, bool keep);
  bool deliver(std::string_view data);
  bool boundary_line_byte(char c);
  bool end_open_part();
  bool start_headers();
  bool consume_headers(std::string_view& chunk);

  std::string delimiter_;              // CRLF "--" boundary
  std::vector<std::size_t> fallback_;  // longest border of each delimiter prefix
  MultipartEvents events_;
  MultipartLimits limits_;
  std::string error_;
  Phase phase_ = Phase::preamble;
  std::size_t matched_ = 2;  // delimiter bytes seen so far; the body counts as after a CRLF
  std::string headers_;      // the current part's header block, up to max_header_bytes
  std::size_t line_start_ = 0;
  std::size_t parts_ = 0;
  bool part_open_ = false;
};

}  // namespace http
