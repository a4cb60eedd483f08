/*
 * Turns a multipart body into a comparable record of what the reader reported. The builders frame
 * parts with the shared boundary; run() feeds the body in chunks of planned sizes while the
 * handlers from record_into fill an Outcome. Breaches of event order are collected there as text,
 * not failed on the spot, and describe() prints them with the parts. That text is what
 * parse_all_ways compares between the different ways of feeding.
 */
#pragma once
// Shared by the multipart tests: body builders and a recorder that feeds one body whole,
// byte by byte and at random split points, and checks that all three agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/multipart.hpp"

namespace multipart_test {

using http::MultipartLimits;
using http::MultipartReader;
using http::PartInfo;

// It begins with dashes itself, so a delimiter line starts with six of them, and a run of dashes
// in the data can look like the start of one.
inline const std::string B = "----CelvaraBoundary7MA4YWxkTrZu0gW";

// ---- body builders -------------------------------------------------------------

inline std::string section(const std::string& headers, const std::string& data) {
  // The headers must bring their own line ends. The line break after the data belongs to the next
  // delimiter, so sections can be joined directly but need close_delimiter() at the end.
  return "--" + B + "\r\n" + headers + "\r\n" + data + "\r\n";
}

inline std::string field(const std::string& name, const std::string& value) {
  return section("Content-Disposition: form-data; name=\"" + name + "\"\r\n", value);
}

inline std::string file(const std::string& name, const std::string& filename,
                        const std::string& data,
                        const std::string& type = "application/octet-stream") {
  return section("Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
                     "\"\r\nContent-Type: " + type + "\r\n",
                 data);
}

inline std::string close_delimiter() {
  return "--" + B + "--\r\n";
}

inline std::string all_bytes() {
  std::string s;
  // The counter is an int because an unsigned char would wrap at 256 and the loop would not end.
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// ---- recording harness ----------------------------------------------------------

struct Part {
  PartInfo info;
  std::string data;  // all part_data calls joined
  bool ended = false;
};

struct Outcome {
  std::vector<Part> parts;
  bool feed_ok = true;  // every feed() returned true
  bool finish_ok = false;
  std::string error;
  std::vector<std::string> violations;  // broken event order, events after a failure
  // True between begin_part and end_part; the recorder uses it to notice events out of order.
  bool open = false;
};

struct Refusal {
  enum class At { nothing, begin, data, end } at = At::nothing;
  // Index from zero of the part to refuse; it has no effect while at is "nothing".
  std::size_t part = 0;
};

inline std::string escape(std::string_view s) {
  std::string out;
  for (const char c : s) {
    // Without the cast, a byte such as 0xFF could be negative and fail to print as \xFF. The
    // backslash is escaped too, so that the output stays unambiguous.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out.push_back(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

// Chunk borders leave no trace here, since the data is already joined, so two runs of one body
// give equal text if the reader behaves the same.
inline std::string describe(const Outcome& o) {
  std::string s;
  for (const auto& p : o.parts) {
    s += "part name=" + escape(p.info.name) + " filename=" + escape(p.info.filename) +
         " has_filename=" + std::to_string(p.info.has_filename) +
         " type=" + escape(p.info.content_type) + " data=" + escape(p.data) +
         (p.ended ? " ended\n" : " open\n");
  }
  s += "feed_ok=" + std::to_string(o.feed_ok) + " finish_ok=" + std::to_string(o.finish_ok) +
       " error=" + o.error + "\n";
  for (const auto& v : o.violations) s += "violation: " + v + "\n";
  return s;
}

// The handlers keep a reference to out, so it must outlive the reader that holds them.
inline http::MultipartEvents record_into(Outcome& out, Refusal refusal) {
  auto event = [&out](const char* what) {
    // run() clears feed_ok only once feed() has returned, so this flags events that come from
    // later calls.
    if (!out.feed_ok) out.violations.push_back(std::string(what) + " after the parse failed");
  };
  http::MultipartEvents events;
  events.begin_part = [&out, refusal, event](const PartInfo& info) {
    event("begin_part");
    if (out.open) out.violations.push_back("begin_part inside an open part");
    // Recorded before the refusal is decided, so a part refused at begin still shows up in the
    // list, open and without data.
    out.parts.push_back({info, "", false});
    out.open = true;
    return !(refusal.at == Refusal::At::begin && out.parts.size() - 1 == refusal.part);
  };
  events.part_data = [&out, refusal, event](std::string_view data) {
    event("part_data");
    if (!out.open) out.violations.push_back("part_data outside a part");
    if (data.empty()) out.violations.push_back("empty part_data");
    // The refused chunk is not stored, so the record holds only data that was accepted.
    if (refusal.at == Refusal::At::data && out.parts.size() - 1 == refusal.part) return false;
    if (!out.parts.empty()) out.parts.back().data += data;
    return true;
  };
  events.end_part = [&out, refusal, event]() {
    event("end_part");
    if (!out.open) out.violations.push_back("end_part outside a part");
    out.open = false;
    if (!out.parts.empty()) out.parts.back().ended = true;
    return !(refusal.at == Refusal::At::end && out.parts.size() - 1 == refusal.part);
  };
  return events;
}

inline Outcome run(const std::string& body, const std::vector<std::size_t>& plan,
                   MultipartLimits limits = {}, Refusal refusal = {},
                   const std::string& boundary = B) {
  Outcome out;
  MultipartReader reader(boundary, record_into(out, refusal), limits);
  std::size_t pos = 0;
  for (const std::size_t size : plan) {
    // Feeding goes on after a failure on purpose: later calls must fail as well and raise no more
    // events.
    const bool ok = reader.feed(std::string_view(body).substr(pos, size));
    pos += size;
    if (!out.feed_ok && ok) out.violations.push_back("feed succeeded after a failure");
    if (!ok) {
      out.feed_ok = false;
      if (reader.error().empty()) out.violations.push_back("failure without a reason");
    }
  }
  out.finish_ok = reader.finish();
  if (!out.feed_ok && out.finish_ok) out.violations.push_back("finish succeeded after a failure");
  out.error = reader.error();
  return out;
}

inline std::vector<std::size_t> random_plan(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::size_t> plan;
  while (n > 0) {
    // About one chunk in five is empty, and the rest have up to 6 or up to 150 bytes, which mixes
    // splits inside a delimiter with larger pieces. Capping at n makes the sizes add up to the
    // body.
    std::size_t size = rng() % 5 == 0 ? 0 : 1 + rng() % (rng() % 2 ? 6 : 150);
    size = std::min(size, n);
    plan.push_back(size);
    n -= size;
  }
  return plan;
}

// Parses the body whole, byte by byte and at random split points; all must agree.
inline Outcome parse_all_ways(const std::string& body, MultipartLimits limits = {},
                              Refusal refusal = {}) {
  // For an empty body this makes one empty feed() while the other plans make none, and the results
  // must still agree.
  const Outcome whole = run(body, {body.size()}, limits, refusal);
  const std::string expected = describe(whole);
  EXPECT_TRUE(whole.violations.empty()) << expected;
  EXPECT_EQ(describe(run(body, std::vector<std::size_t>(body.size(), 1), limits, refusal)),
            expected)
      << "fed byte by byte";
  for (unsigned seed = 1; seed <= 4; ++seed) {
    EXPECT_EQ(describe(run(body, random_plan(body.size(), seed), limits, refusal)), expected)
        << "random split, seed " << seed;
  }
  return whole;
}

inline Outcome single_part(const std::string& headers, const std::string& data = "x") {
  return parse_all_ways(section(headers, data) + close_delimiter());
}

}  // namespace multipart_test
