// The streaming multipart reader. Raw bodies: fed whole, byte by byte or in uneven
// pieces it reports the same events and outcome, the events are well formed, and a
// part's data never holds the delimiter. Built bodies: parts made from the input,
// written as a browser writes them, come back exactly.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "reference_codecs.hpp"
#include "server/http/multipart.hpp"

namespace {

using fuzz_support::check;

// Drives http::MultipartReader along one of two paths, chosen by the lowest bit of the first input
// byte. Either a body is built from parts whose content is known, or the bytes after the first are
// split into a header line and a raw body. Both paths go through parse, which checks the order of
// callbacks as they arrive and collects them into an Outcome. The same body is then parsed again
// in other piece sizes and the Outcomes compared. Part serves on both sides, as what was sent and
// as what the reader reported.
struct Part {
  http::PartInfo info;
  std::string data;
  bool ended = false;
};

struct Outcome {
  std::vector<Part> parts;
  bool ok = true;  // every feed and the finish succeeded
  std::string error;

  // The error text is compared too, so a body that fails must fail with the same message however
  // it was cut into pieces.
  bool operator==(const Outcome& o) const {
    if (parts.size() != o.parts.size() || ok != o.ok || error != o.error) return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Part& a = parts[i];
      const Part& b = o.parts[i];
      if (a.info.name != b.info.name || a.info.filename != b.info.filename ||
          a.info.has_filename != b.info.has_filename ||
          a.info.content_type != b.info.content_type || a.data != b.data || a.ended != b.ended)
        return false;
    }
    return true;
  }
};

// Feeds the body in pieces of the given sizes (cycled), checking the event order.
Outcome parse(std::string_view boundary, std::string_view body,
              const std::vector<std::size_t>& plan, http::MultipartLimits limits) {
  // The callbacks capture these locals by reference. failed is set only after a feed returns
  // false, so events delivered earlier within that same feed are still accepted.
  Outcome out;
  bool open = false;
  bool failed = false;
  http::MultipartEvents events;
  events.begin_part = [&](const http::PartInfo& info) {
    check(!failed && !open, "begin_part comes only between parts");
    check(reference::is_utf8(info.name) && reference::is_utf8(info.filename),
          "part names are UTF-8", info.name + "|" + info.filename);
    out.parts.push_back({info, {}, false});
    open = true;
    return true;
  };
  events.part_data = [&](std::string_view data) {
    check(!failed && open, "part_data comes only inside a part");
    check(!data.empty(), "part_data is never empty");
    // One part may arrive in several calls, so the pieces are joined. Without that, byte by byte
    // and whole parsing could not be compared.
    out.parts.back().data.append(data);
    return true;
  };
  events.end_part = [&]() {
    check(!failed && open, "end_part closes an open part");
    open = false;
    out.parts.back().ended = true;
    return true;
  };
  http::MultipartReader reader{std::string(boundary), events, limits};
  std::size_t pos = 0;
  // The plan must not be empty and its sizes must not be zero, or the loop would divide by zero or
  // never advance. With the plan 3, 1, 7 a body of 10 bytes is fed as 3, 1 and 6. An empty body
  // skips the loop and goes straight to finish.
  for (std::size_t step = 0; pos < body.size(); ++step) {
    const std::size_t n = std::min(plan[step % plan.size()], body.size() - pos);
    const bool fed = reader.feed(body.substr(pos, n));
    pos += n;
    // Feeding goes on after a failure on purpose: each later feed must fail as well, and the
    // callbacks check that no event follows.
    if (failed) check(!fed, "a failed reader stays failed");
    if (!fed) {
      check(!reader.error().empty(), "a failure says why");
      failed = true;
    }
  }
  const bool finished = reader.finish();
  if (failed) check(!finished, "a failed body never finishes");
  if (finished) check(!open, "a finished body has no open part");
  out.ok = !failed && finished;
  out.error = reader.error();
  return out;
}

void check_raw(std::string_view boundary, std::string_view body, http::MultipartLimits limits) {
  const Outcome whole = parse(boundary, body, {body.size() + 1}, limits);
  check(parse(boundary, body, {1}, limits) == whole, "byte by byte agrees with whole", body);
  check(parse(boundary, body, {3, 1, 7, 2, 64}, limits) == whole, "uneven pieces agree with whole",
        body);
  const std::string delimiter = "\r\n--" + std::string(boundary);
  std::size_t from = 0;
  for (const Part& part : whole.parts) {
    check(part.data.find(delimiter) == std::string::npos, "part data never holds the delimiter",
          part.data);
    // Taking the earliest match cannot push a later part out of reach, since it never ends after
    // the place the data really came from. Empty data matches at from itself.
    const std::size_t at = body.find(part.data, from);
    check(at != std::string_view::npos, "part data is taken from the body in order", part.data);
    from = at + part.data.size();
  }
  if (whole.ok) check(whole.parts.size() <= limits.max_parts, "the part limit holds");
}

// A quoted parameter as browsers write it: quotes and backslashes escaped.
std::string quote_param(const std::string& text) {
  // The text a"b becomes "a\"b", with the outer quotes included.
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The length 3 is given because a plain literal would end at the NUL and leave it out of the set.
bool usable_in_header(const std::string& text) {
  return reference::is_utf8(text) &&
         text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

void check_built(FuzzedDataProvider& provider) {
  const std::string boundary =
      "----CelvaraFuzz" + std::to_string(provider.ConsumeIntegral<std::uint16_t>());
  const std::string delimiter = "\r\n--" + boundary;
  std::vector<Part> sent;
  std::string body = "preamble text\r\n";
  // Rejected parts still use up input, so the loop ends even when no part is usable.
  while (provider.remaining_bytes() > 0 && sent.size() < 8) {
    Part part;
    part.info.name = provider.ConsumeRandomLengthString(24);
    part.info.has_filename = provider.ConsumeBool();
    if (part.info.has_filename) part.info.filename = provider.ConsumeRandomLengthString(40);
    part.data = provider.ConsumeRandomLengthString(300);
    // Set in advance because sent doubles as the expected outcome, in which each part was closed.
    part.ended = true;
    // Data a browser could not send as it is: the delimiter would end the part early.
    if (!usable_in_header(part.info.name) || !usable_in_header(part.info.filename) ||
        (part.data + delimiter).find(delimiter) != part.data.size())
      continue;
    body +=
        "--" + boundary + "\r\nContent-Disposition: form-data; name=" + quote_param(part.info.name);
    // Without a file name no Content-Type line is written, and content_type keeps its default,
    // which the reader must then report as well.
    if (part.info.has_filename) {
      body += "; filename=" + quote_param(part.info.filename) +
              "\r\nContent-Type: application/octet-stream";
      part.info.content_type = "application/octet-stream";
    }
    // The line break after the data belongs to the next delimiter, so it must not show up in the
    // part's data.
    body += "\r\n\r\n" + part.data + "\r\n";
    sent.push_back(std::move(part));
  }
  body += "--" + boundary + "--\r\n";
  Outcome expected;
  // ok stays true and error empty, so a match also means that the reader reported no error.
  expected.parts = sent;
  const Outcome got = parse(boundary, body, {body.size() + 1}, {});
  check(got.ok, "a browser's body is read to its end", got.error + "\n" + body);
  check(got == expected, "built parts come back exactly", body);
  check(parse(boundary, body, {1}, {}) == expected, "built parts come back byte by byte", body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Guards the read of data[0] and the size - 1 below.
  if (size == 0) return 0;
  if (data[0] & 1) {  // a body written from parts
    FuzzedDataProvider provider(data + 1, size - 1);
    check_built(provider);
    return 0;
  }
  // The first line is the Content-Type header, the rest the body.
  const std::string_view text = fuzz_support::as_text(data + 1, size - 1);
  // Without a line break the whole text is the header and the body is empty.
  const std::size_t nl = text.find('\n');
  const std::string_view header = text.substr(0, nl);
  const std::string_view body =
      nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  const auto boundary = http::multipart_boundary(header);
  if (boundary) {
    check(!boundary->empty() && boundary->size() <= 70, "a boundary is 1 to 70 characters",
          *boundary);
    check(boundary->find_first_of(std::string("\r\n\0", 3)) == std::string::npos,
          "a boundary holds no line break", *boundary);
  }
  // Tight limits reach the limit paths; the short boundary makes near-matches common.
  check_raw(boundary ? *boundary : "xb", body, {64, 4});
  check_raw(boundary ? *boundary : "xb", body, {});
  return 0;
}
