/*
 * Feeds the multipart reader bodies that are malformed, cut short, damaged at random, over a limit
 * or refused by a handler, and checks how far it gets before it stops. Bodies come from the
 * harness builders or are spelled out by hand, and most pass through parse_all_ways, so each also
 * has to give the same result however it is split. The checks look at three things: whether feed()
 * failed, whether finish() accepted the body, and which parts were begun and ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "http_multipart_harness.hpp"

namespace multipart_test {
namespace {

// ---- bodies that must fail ----------------------------------------------------------

TEST(MultipartReader, RejectedPartHeaders) {
  // Each case holds complete header lines with their own line ends; section() adds the blank line
  // after them.
  const std::string cd = "Content-Disposition: ";
  const std::pair<const char*, std::string> cases[] = {
      {"no Content-Disposition", "Content-Type: text/plain\r\n"},
      {"no headers at all", ""},
      {"not form-data", cd + "attachment; name=\"a\"\r\n"},
      {"no field name", cd + "form-data\r\n"},
      {"filename without a field name", cd + "form-data; filename=\"a.txt\"\r\n"},
      {"unterminated quote", cd + "form-data; name=\"a\r\n"},
      {"escaped closing quote", cd + "form-data; name=\"a\\\"\r\n"},
      {"repeated parameter", cd + "form-data; name=\"a\"; name=\"b\"\r\n"},
      {"repeated filename", cd + "form-data; name=\"a\"; filename=\"x\"; FILENAME=\"y\"\r\n"},
      {"text after a quoted value", cd + "form-data; name=\"a\" junk\r\n"},
      {"parameter without a value", cd + "form-data; name\r\n"},
      {"quote inside a token", cd + "form-data; name=a\"b\r\n"},
      {"repeated header", cd + "form-data; name=\"a\"\r\n" + cd + "form-data; name=\"b\"\r\n"},
      {"line without a colon", cd + "form-data; name=\"a\"\r\ngarbage line\r\n"},
      {"empty header name", ": value\r\n" + cd + "form-data; name=\"a\"\r\n"},
      {"NUL in a header", cd + "form-data; name=\"a" + std::string(1, '\0') + "b\"\r\n"},
      {"bare CR in a header", cd + "form-data; name=\"a\rb\"\r\n"},
      {"continuation first", " folded\r\n" + cd + "form-data; name=\"a\"\r\n"},
      {"filename not UTF-8", cd + "form-data; name=\"a\"; filename=\"\xFF.txt\"\r\n"},
      {"name not UTF-8", cd + "form-data; name=\"\xC0\xAF\"\r\n"},
  };
  for (const auto& [label, headers] : cases) {
    // The framing around the headers is sound, so a failure can only come from the headers.
    const Outcome o = parse_all_ways(section(headers, "data") + close_delimiter());
    EXPECT_FALSE(o.feed_ok) << label;
    EXPECT_FALSE(o.finish_ok) << label;
    // Headers are judged before begin_part, so a rejected part never reaches the handlers.
    EXPECT_TRUE(o.parts.empty()) << label << "\n" << describe(o);
  }
}

TEST(MultipartReader, MalformedBoundaryLines) {
  // These bodies are put together by hand, because section() can only write correct boundary
  // lines; the blank line that ends the headers is therefore included here.
  const std::string headers = "Content-Disposition: form-data; name=\"a\"\r\n\r\n";
  const std::pair<const char*, std::string> cases[] = {
      {"text after the boundary", "--" + B + "X\r\n" + headers + "1\r\n--" + B + "--"},
      {"single dash", "--" + B + "-\r\n" + headers + "1\r\n--" + B + "--"},
      {"CR not followed by LF", "--" + B + "\r" + headers + "1\r\n--" + B + "--"},
      {"delimiter inside the data",
       "--" + B + "\r\n" + headers + "1\r\n--" + B + "tail\r\n--" + B + "--"},
  };
  for (const auto& [label, body] : cases) {
    const Outcome o = parse_all_ways(body);
    EXPECT_FALSE(o.feed_ok) << label;
    EXPECT_FALSE(o.finish_ok) << label;
    // A part may have been begun by then. In the last case part "a" opens, and the boundary
    // followed by "tail" is an error, not data, so the part must stay open.
    for (const auto& p : o.parts) EXPECT_FALSE(p.ended) << label << "\n" << describe(o);
  }
}

// Whatever the cut, a part is reported complete only with all of its bytes, and the
// body never counts as whole before its closing boundary.
TEST(MultipartReader, EveryTruncationIsCaught) {
  // The first file's data ends in a line break, two dashes and the first five characters of the
  // boundary: a false start that the reader must hand back as data. The other files add an empty
  // part and one with each byte value.
  const std::string body = field("path", "/a") +
                           file("file", "one.bin", "1\r\n--" + B.substr(0, 5)) +
                           file("file", "two.bin", "") + file("file", "three.bin", all_bytes()) +
                           close_delimiter() + "epilogue";
  const Outcome full = run(body, {body.size()});
  ASSERT_TRUE(full.finish_ok);
  ASSERT_EQ(full.parts.size(), 4u);
  // Two dashes before the boundary and two after it make the 4. From there on the body is whole,
  // so cuts in the last line break or the epilogue still finish.
  const std::size_t close_end = body.find("--" + B + "--") + B.size() + 4;
  for (std::size_t cut = 0; cut < body.size(); ++cut) {
    const Outcome o = parse_all_ways(body.substr(0, cut));
    EXPECT_EQ(o.finish_ok, cut >= close_end) << "cut at " << cut;
    ASSERT_LE(o.parts.size(), full.parts.size()) << "cut at " << cut;
    for (std::size_t i = 0; i < o.parts.size(); ++i) {
      const Part& got = o.parts[i];
      const Part& want = full.parts[i];
      EXPECT_EQ(got.info.filename, want.info.filename);
      // An ended part must equal the full one. An open part may lack its tail but must not hold a
      // wrong byte, such as a piece of the delimiter passed on as data.
      if (got.ended) {
        EXPECT_EQ(got.data, want.data) << "cut at " << cut << ", part " << i;
      } else {
        EXPECT_TRUE(want.data.starts_with(got.data)) << "cut at " << cut << ", part " << i;
        EXPECT_EQ(i, o.parts.size() - 1) << "only the last part may be left open";
      }
    }
  }
}

TEST(MultipartReader, GarbageInput) {
  const std::string inputs[] = {
      "",
      "{\"json\": true}",
      "--",
      "--" + B,
      "--" + B + "\r\n",
      "\r\n\r\n\r\n",
      std::string(5000, '-'),
      "--" + B + "\r\n\r\n--" + B + "--",
  };
  for (const auto& input : inputs) {
    const Outcome o = parse_all_ways(input);
    EXPECT_FALSE(o.finish_ok) << escape(input);
    for (const auto& p : o.parts) EXPECT_FALSE(p.ended) << escape(input);
  }

  // Random damage to a real body must never break the event order or depend on chunking.
  const std::string seed_body = field("path", "/x") + file("file", "a b.txt", "hello\r\nworld") +
                                file("file", "empty", "") + close_delimiter();
  // Characters that matter to the framing, plus a few from the boundary, make it likelier that an
  // edit hits the parser's decisions than evenly spread bytes would.
  const std::string alphabet = "\r\n-\"; =:" + B.substr(4, 6);
  std::mt19937 rng(2024);
  for (int round = 0; round < 300; ++round) {
    std::string body = seed_body;
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
      // The position may equal the length: an insertion then appends, while erasing and replacing
      // have nothing to act on and are skipped.
      const std::size_t at = rng() % (body.size() + 1);
      const char c = rng() % 3 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng());
      switch (rng() % 3) {
        case 0:
          body.insert(at, 1, c);
          break;
        case 1:
          if (at < body.size()) body.erase(at, 1);
          break;
        default:
          if (at < body.size()) body[at] = c;
          break;
      }
    }
    SCOPED_TRACE(escape(body));
    // The outcome is not checked here, since a damaged body may still be valid, for example after
    // an edit inside the file data. The checks inside parse_all_ways are the test.
    parse_all_ways(body);
  }
  for (int round = 0; round < 50; ++round) {
    std::string noise(rng() % 400, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    EXPECT_FALSE(parse_all_ways(noise).finish_ok);
  }
}

// ---- limits and handlers --------------------------------------------------------------

TEST(MultipartReader, HeaderSizeLimit) {
  // The disposition line takes 42 bytes. With the X-Pad line, "fits" has 42 + 109 = 151 header
  // bytes and "too_big" has 42 + 309 = 351, on either side of 256.
  const MultipartLimits limits{.max_header_bytes = 256, .max_parts = 100};
  const std::string cd = "Content-Disposition: form-data; name=\"a\"\r\n";
  const std::string fits = section(cd + "X-Pad: " + std::string(100, 'p') + "\r\n", "1");
  const std::string too_big = section(cd + "X-Pad: " + std::string(300, 'p') + "\r\n", "1");
  EXPECT_TRUE(parse_all_ways(fits + close_delimiter(), limits).finish_ok);
  // The good part comes first, to show that it is still delivered in full before the second one is
  // refused without a begin_part.
  const Outcome o = parse_all_ways(fits + too_big + close_delimiter(), limits);
  EXPECT_FALSE(o.feed_ok);
  ASSERT_EQ(o.parts.size(), 1u);
  EXPECT_TRUE(o.parts[0].ended);

  // A header line that never ends is refused once it passes the limit, not buffered.
  MultipartReader reader(B, {}, limits);
  ASSERT_TRUE(reader.feed("--" + B + "\r\nX-Long: "));
  // Counts the bytes accepted one at a time; the bound of 100000 ends the loop even if the reader
  // never refuses.
  std::size_t fed = 0;
  while (fed < 100000 && reader.feed("a")) ++fed;
  EXPECT_LE(fed, limits.max_header_bytes);
  EXPECT_FALSE(reader.finish());
}

TEST(MultipartReader, PartCountLimit) {
  const MultipartLimits limits{.max_header_bytes = 1024, .max_parts = 2};
  const std::string two = field("a", "1") + field("b", "2");
  EXPECT_TRUE(parse_all_ways(two + close_delimiter(), limits).finish_ok);
  // The third part is refused before begin_part, so the recorder sees two parts, both complete.
  const Outcome o = parse_all_ways(two + field("c", "3") + close_delimiter(), limits);
  EXPECT_FALSE(o.feed_ok);
  ASSERT_EQ(o.parts.size(), 2u);
  EXPECT_TRUE(o.parts[1].ended);
  // With a limit of zero, a body that is only the closing boundary has no part to count and is
  // accepted.
  EXPECT_TRUE(
      parse_all_ways(close_delimiter(), {.max_header_bytes = 1024, .max_parts = 0}).finish_ok);
}

TEST(MultipartReader, HandlerRefusalStopsTheParse) {
  const std::string body = file("file", "a", "first") + file("file", "b", "second") +
                           file("file", "c", "third") + close_delimiter();
  struct Case {
    const char* label;
    // The part index starts at zero, so {begin, 1} refuses the second file. The recorder notes a
    // part before it answers, hence two seen and one ended; {end, 0} marks the first part ended
    // and then refuses, hence one and one.
    Refusal refusal;
    std::size_t parts_seen;
    std::size_t parts_ended;
  };
  const Case cases[] = {
      {"begin_part", {Refusal::At::begin, 1}, 2, 1},
      {"part_data", {Refusal::At::data, 1}, 2, 1},
      {"end_part", {Refusal::At::end, 0}, 1, 1},
  };
  for (const auto& c : cases) {
    const Outcome o = parse_all_ways(body, {}, c.refusal);
    EXPECT_FALSE(o.feed_ok) << c.label;
    EXPECT_FALSE(o.finish_ok) << c.label;
    EXPECT_NE(o.error.find(c.label), std::string::npos) << c.label << ": " << o.error;
    ASSERT_EQ(o.parts.size(), c.parts_seen) << c.label;
    EXPECT_EQ(std::count_if(o.parts.begin(), o.parts.end(), [](const Part& p) { return p.ended; }),
              static_cast<std::ptrdiff_t>(c.parts_ended))
        << c.label;
  }
}

TEST(MultipartReader, InvalidBoundaryRefusesEverything) {
  // An empty boundary, one past the 70 characters that multipart allows, and one with a line break
  // inside.
  for (const std::string& boundary : {std::string(), std::string(71, 'b'), std::string("a\r\nb")}) {
    // The body uses the same boundary as the reader, so the refusal cannot come from a mismatch.
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" +
                             boundary + "--\r\n";
    // parse_all_ways has no boundary parameter, so run() is called directly.
    Outcome o = run(body, {body.size()}, {}, {}, boundary);
    EXPECT_FALSE(o.feed_ok);
    EXPECT_FALSE(o.finish_ok);
    EXPECT_TRUE(o.parts.empty());
  }
}

}  // namespace
}  // namespace multipart_test
