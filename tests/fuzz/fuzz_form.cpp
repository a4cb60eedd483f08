// application/x-www-form-urlencoded bodies: the fields come out in body order as a
// plain reading of the format gives them, unreadable ones dropped, and fields built
// into a body come back exactly.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "reference_codecs.hpp"
#include "server/http/form.hpp"
#include "server/http/url.hpp"

namespace {

using fuzz_support::check;
using Fields = std::vector<std::pair<std::string, std::string>>;

Fields reference_fields(std::string_view body) {
  Fields fields;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    auto name = reference::percent_decode(pair.substr(0, eq), true);
    auto value = reference::percent_decode(
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    if (name && value) fields.emplace_back(std::move(*name), std::move(*value));
  }
  return fields;
}

// A browser's encoding: blanks as "+", everything but unreserved characters escaped.
std::string form_encode(std::string_view text) {
  const std::string out = http::percent_encode_path(text);
  std::string spaced;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '/') {
      spaced += "%2F";
    } else if (out.compare(i, 3, "%20") == 0) {
      spaced.push_back('+');
      i += 2;
    } else {
      spaced.push_back(out[i]);
    }
  }
  return spaced;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz_support::as_text(data, size);
  const http::FormFields form = http::parse_form_urlencoded(body);
  check(form.fields == reference_fields(body), "form fields follow the format", body);
  for (const auto& [name, value] : form.fields) {
    const std::string* first = form.get(name);
    check(first != nullptr, "every field can be found by its name", name);
    for (const auto& [other_name, other_value] : form.fields) {
      if (other_name == name) {
        check(*first == other_value, "get gives the first field of a name", name);
        break;
      }
    }
  }

  // Fields taken from the input, encoded as a browser would, read back the same.
  FuzzedDataProvider provider(data, size);
  Fields sent;
  std::string built;
  while (provider.remaining_bytes() > 0 && sent.size() < 16) {
    std::string name = provider.ConsumeRandomLengthString(32);
    std::string value = provider.ConsumeRandomLengthString(64);
    const bool readable = reference::is_utf8(name) && reference::is_utf8(value) &&
                          name.find('\0') == std::string::npos &&
                          value.find('\0') == std::string::npos;
    if (!readable) continue;
    if (!built.empty()) built.push_back('&');
    built += form_encode(name) + "=" + form_encode(value);
    sent.emplace_back(std::move(name), std::move(value));
  }
  // "=" alone is a field with an empty name and value, so nothing sent is lost.
  check(http::parse_form_urlencoded(built).fields == sent, "encoded fields come back exactly",
        built);
  return 0;
}
