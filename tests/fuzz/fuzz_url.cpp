// Percent-decoding of paths and form text, percent-encoding of link paths, and the
// UTF-8 check under both: each agrees with a plain reading of its rules, and every
// name a page links to comes back from its link unchanged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "reference_codecs.hpp"
#include "server/http/url.hpp"
#include "text/utf8.hpp"

namespace {

using fuzz_support::check;

bool is_link_char(char c) {
  const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return alnum || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz_support::as_text(data, size);

  const bool utf8 = text::is_valid_utf8(text);
  check(utf8 == reference::is_utf8(text), "is_valid_utf8 follows the Unicode rules", text);

  for (const bool plus : {false, true}) {
    const auto decoded = http::percent_decode(text, plus);
    check(decoded == reference::percent_decode(text, plus),
          plus ? "form decoding follows its rules" : "path decoding follows its rules", text);
  }

  const std::string link = http::percent_encode_path(text);
  for (std::size_t i = 0; i < link.size(); ++i) {
    if (link[i] == '%') {
      check(i + 2 < link.size() && reference::hex_value(link[i + 1]) >= 0 &&
                reference::hex_value(link[i + 2]) >= 0 &&
                !(link[i + 1] >= 'a' && link[i + 1] <= 'f') &&
                !(link[i + 2] >= 'a' && link[i + 2] <= 'f'),
            "a link holds only %XX escapes in upper case", link);
      i += 2;
    } else {
      check(is_link_char(link[i]), "a link holds only unreserved characters and /", link);
    }
  }
  if (utf8 && text.find('\0') == std::string_view::npos) {
    check(http::percent_decode(link) == std::string(text), "a name comes back from its link", text);
    check(http::percent_decode(link, true) == std::string(text),
          "a link read as form text gives the name too", text);
  }
  return 0;
}
