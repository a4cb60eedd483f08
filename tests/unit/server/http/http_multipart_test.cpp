/*
 * Checks how a multipart/form-data upload is read, from the boundary in the Content-Type to the
 * bytes of the last part. The boundary lookup is tested alone on a table; the other tests join
 * headers, data and delimiters into a body around the shared boundary B. Tables of bodies go
 * through parse_all_ways or single_part, and the Outcome is read in a fixed order: finish_ok, then
 * the number of parts, then the parts by index. The last two tests drive MultipartReader by hand,
 * because they look at when data is delivered and at a reader with no handlers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "http_multipart_harness.hpp"

namespace multipart_test {
namespace {

// ---- boundary parameter -----------------------------------------------------------

TEST(MultipartBoundary, Table) {
  // Seventy characters is the longest boundary that multipart allows. The table uses this string
  // as it stands, which must be accepted, and with one more b, which makes 71 and must be refused.
  const std::string b70(70, 'b');
  // A nullopt means the whole header is refused, not that a shortened boundary is returned.
  // Quoting widens what is allowed, but not without limit: a blank inside the quotes is kept,
  // while a blank at the end, a line break or a missing closing quote refuses the value. Two
  // boundary parameters are refused too, even though the first would be valid alone.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data; BOUNDARY=abc", "abc"},
      {"multipart/form-data;boundary=\"a b'()+_,-./:=?\"", "a b'()+_,-./:=?"},
      {"multipart/form-data; charset=utf-8; boundary=xyz", "xyz"},
      {"multipart/form-data; boundary=xyz ; charset=utf-8", "xyz"},
      {"  multipart/form-data  ;  boundary = xyz", "xyz"},
      {"multipart/form-data; boundary=" + b70, b70},
      {"multipart/form-data; boundary=" + b70 + "b", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; charset=utf-8", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"multipart/form-datax; boundary=abc", std::nullopt},
      {"application/x-www-form-urlencoded", std::nullopt},
      {"", std::nullopt},
      {"multipart/form-data; boundary=\"abc", std::nullopt},
      {"multipart/form-data; boundary=abc; boundary=def", std::nullopt},
      {"multipart/form-data; boundary=\"ends in space \"", std::nullopt},
      {"multipart/form-data; boundary=\"line\r\nbreak\"", std::nullopt},
      {"multipart/form-data; boundary=semi\"quote", std::nullopt},
      {"multipart/form-data; boundary=not*allowed", std::nullopt},
      {"multipart/form-data; boundary=abc junk", std::nullopt},
  };
  for (const auto& [content_type, expected] : cases) {
    // One input holds a raw CR LF, so the failure message shows it through escape.
    EXPECT_EQ(http::multipart_boundary(content_type), expected) << escape(content_type);
  }
}

// ---- well-formed bodies -------------------------------------------------------------

TEST(MultipartReader, UploadFormWithSeveralFilesUnderOneName) {
  // The middle run holds a blank line, a lone LF and a lone CR, so the data looks like the end of
  // a header block and must still come out unchanged.
  const std::string binary = all_bytes() + "\r\n\r\n\n\r" + all_bytes();
  const std::string body =
      field("path", "/docs/2024") + file("file", "a.txt", "alpha", "text/plain") +
      file("file", "b.bin", binary) +
      file("file", "c.md", "# title\r\n\r\ntext\r\n", "text/markdown") + close_delimiter();
  const Outcome o = parse_all_ways(body);
  ASSERT_TRUE(o.finish_ok) << describe(o);
  // This has to stop the test on failure, since the lines below index parts 0 to 3.
  ASSERT_EQ(o.parts.size(), 4u);
  EXPECT_EQ(o.parts[0].info.name, "path");
  EXPECT_FALSE(o.parts[0].info.has_filename);
  // A plain field without a Content-Type reports an empty string; no default type is filled in for
  // it.
  EXPECT_EQ(o.parts[0].info.content_type, "");
  EXPECT_EQ(o.parts[0].data, "/docs/2024");
  const char* names[] = {"a.txt", "b.bin", "c.md"};
  const char* types[] = {"text/plain", "application/octet-stream", "text/markdown"};
  const std::string datas[] = {"alpha", binary, "# title\r\n\r\ntext\r\n"};
  for (std::size_t i = 0; i < 3; ++i) {
    // Part 0 is the path field, so file i sits at i + 1. The three files share one name and must
    // stay separate parts in body order, not be merged or replaced by the last one.
    const Part& p = o.parts[i + 1];
    EXPECT_EQ(p.info.name, "file");
    EXPECT_TRUE(p.info.has_filename);
    EXPECT_EQ(p.info.filename, names[i]);
    EXPECT_EQ(p.info.content_type, types[i]);
    EXPECT_EQ(p.data, datas[i]) << i;
    EXPECT_TRUE(p.ended);
  }
}

// A part without bytes may never produce any data, so its end has to be reported for its own sake.
// The body puts empty parts first, next to each other and last, where the close delimiter follows
// instead of another part.
TEST(MultipartReader, EmptyPartsStillBeginAndEnd) {
  const std::string body = file("file", "empty.txt", "") + field("note", "") +
                           file("file", "after.txt", "z") + file("file", "last.txt", "") +
                           close_delimiter();
  const Outcome o = parse_all_ways(body);
  ASSERT_TRUE(o.finish_ok) << describe(o);
  ASSERT_EQ(o.parts.size(), 4u);
  const std::string datas[] = {"", "", "z", ""};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(o.parts[i].data, datas[i]) << i;
    EXPECT_TRUE(o.parts[i].ended) << i;
  }
  EXPECT_EQ(o.parts[3].info.filename, "last.txt");
}

// Each row is one Content-Disposition value and what must be read from it. The rows fix which of
// two file names wins, how quoted text is unescaped, and when a part counts as having a file name
// at all.
TEST(MultipartReader, ContentDispositionForms) {
  struct Case {
    std::string disposition;
    std::string name, filename;
    // Kept apart from the text because an empty name is ambiguous: filename="" gives true with an
    // empty string, while a filename* that cannot be decoded, with no plain name beside it, gives
    // false.
    bool has_filename;
  };
  // In quoted text a backslash is dropped only before a quote or another backslash: a\\b becomes
  // a\b, but C:\Users\me\a.txt keeps all of its backslashes. A filename* that decodes wins over
  // filename whichever comes first. It is given up for an unknown charset, a bad escape such as
  // %ZZ, the overlong UTF-8 pair %C0%AF, or an encoded NUL.
  const Case cases[] = {
      {R"(form-data; name="file"; filename="r)"
       "\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.pdf\"",
       "file", "r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.pdf", true},
      {R"(form-data; name="file"; filename="say \"hi\".txt")", "file", "say \"hi\".txt", true},
      {R"(form-data; name="file"; filename="C:\Users\me\a.txt")", "file", R"(C:\Users\me\a.txt)",
       true},
      {R"(form-data; name="file"; filename="a\\b")", "file", R"(a\b)", true},
      {R"(form-data; name="file"; filename="a;b=c.txt")", "file", "a;b=c.txt", true},
      {R"(form-data; name="file"; filename*=UTF-8''%E6%97%A5%E6%9C%AC.txt)", "file",
       "\xE6\x97\xA5\xE6\x9C\xAC.txt", true},
      {R"(form-data; name="file"; filename="fallback.txt"; filename*=UTF-8''na%C3%AFve.txt)",
       "file", "na\xC3\xAFve.txt", true},
      {R"(form-data; name="file"; filename*=UTF-8''na%C3%AFve.txt; filename="fallback.txt")",
       "file", "na\xC3\xAFve.txt", true},
      {R"(form-data; name="file"; filename*=utf-8'en'two%20words.txt)", "file", "two words.txt",
       true},
      {R"(form-data; name="file"; filename*="UTF-8''quoted.txt")", "file", "quoted.txt", true},
      // An extended name we cannot decode falls back to the plain one.
      {R"(form-data; name="file"; filename="plain.txt"; filename*=ISO-8859-1''caf%E9.txt)", "file",
       "plain.txt", true},
      {R"(form-data; name="file"; filename="plain.txt"; filename*=UTF-8''bad%ZZ)", "file",
       "plain.txt", true},
      {R"(form-data; name="file"; filename="plain.txt"; filename*=UTF-8''%C0%AF)", "file",
       "plain.txt", true},
      {R"(form-data; name="file"; filename*=UTF-8''%00.txt)", "file", "", false},
      {R"(form-data; name="file"; filename*=no-quotes)", "file", "", false},
      {"form-data; name=file; filename=notes.txt", "file", "notes.txt", true},
      {R"(FORM-DATA; NAME="file"; FileName="Up.TXT")", "file", "Up.TXT", true},
      {R"(form-data ;name = "a" ; filename= "b c.txt" ;)", "a", "b c.txt", true},
      {R"(form-data; name="file"; filename="")", "file", "", true},
      {R"(form-data; name="note")", "note", "", false},
      {R"(form-data; name="")", "", "", false},
      {R"(form-data; name="f"; size=12; creation-date="x")", "f", "", false},
  };
  for (const auto& c : cases) {
    const Outcome o = single_part("Content-Disposition: " + c.disposition + "\r\n");
    // The disposition is printed with each check because all rows run in one test, and the text is
    // what identifies the row.
    ASSERT_TRUE(o.finish_ok) << c.disposition << "\n" << describe(o);
    ASSERT_EQ(o.parts.size(), 1u);
    EXPECT_EQ(o.parts[0].info.name, c.name) << c.disposition;
    EXPECT_EQ(o.parts[0].info.filename, c.filename) << c.disposition;
    EXPECT_EQ(o.parts[0].info.has_filename, c.has_filename) << c.disposition;
  }
}

// Covers the header block as a whole: name case, order, line ends, unknown headers and folding.
// Every row names the part f and carries the same data, so only the content type differs between
// them.
TEST(MultipartReader, HeaderBlockForms) {
  struct Case {
    const char* label;
    std::string headers;
    std::string content_type;
  };
  // In the folded row the CR LF and the tab that starts the next line become one blank, which
  // gives "text/plain; charset=utf-8". The row with only a transfer encoding expects an empty
  // content type, and its data is still passed on as is.
  const Case cases[] = {
      {"lower-case names",
       "content-disposition: form-data; name=\"f\"\r\ncontent-type: text/csv\r\n", "text/csv"},
      {"odd case, no space", "CONTENT-Type:image/png\r\nContent-DISPOSITION:form-data; name=f\r\n",
       "image/png"},
      {"bare LF line ends", "Content-Disposition: form-data; name=\"f\"\nContent-Type: a/b\n",
       "a/b"},
      {"unknown headers ignored",
       "X-Extra: 1\r\nContent-Disposition: form-data; name=\"f\"\r\nContent-Transfer-Encoding: "
       "8bit\r\n",
       ""},
      {"folded line",
       "Content-Disposition: form-data;\r\n name=\"f\"\r\nContent-Type: "
       "text/plain;\r\n\tcharset=utf-8\r\n",
       "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    // The blank line that ends the headers copies the line end the row uses, so the bare LF row
    // has LF throughout its header block. The CR LF after "data" belongs to the delimiter that
    // follows and must not show up in the part.
    const Outcome o = parse_all_ways("--" + B + "\r\n" + c.headers +
                                     (c.headers.ends_with("\r\n") ? "\r\n" : "\n") + "data\r\n" +
                                     close_delimiter());
    ASSERT_TRUE(o.finish_ok) << c.label << "\n" << describe(o);
    ASSERT_EQ(o.parts.size(), 1u) << c.label;
    EXPECT_EQ(o.parts[0].info.name, "f") << c.label;
    EXPECT_EQ(o.parts[0].info.content_type, c.content_type) << c.label;
    EXPECT_EQ(o.parts[0].data, "data") << c.label;
  }
}

// Every row wraps the same field, a with value 1, in different surroundings, and exactly that one
// part must come out.
TEST(MultipartReader, FramingAroundTheParts) {
  const std::string one = field("a", "1");
  // Before the first part, a shortened boundary, another "--x" line and a boundary in mid-line are
  // all skipped as preamble. Blanks and tabs may follow a boundary, also after the closing dashes.
  // Once the close delimiter has been read everything is ignored, so the complete field b in the
  // epilogue must not become a second part.
  const std::pair<const char*, std::string> cases[] = {
      {"preamble",
       "This is a preamble.\r\n--" + B.substr(0, 9) + "\r\n--x\r\n" + one + close_delimiter()},
      {"boundary text inside the preamble", "junk--" + B + "\r\n" + one + close_delimiter()},
      {"first delimiter after a CRLF", "\r\n" + one + close_delimiter()},
      {"transport padding",
       "--" + B + " \t \r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + B +
           "-- \t\r\n"},
      {"bare LF after the boundary",
       "--" + B + "\nContent-Disposition: form-data; name=\"a\"\n\n1\r\n--" + B + "--"},
      {"epilogue ignored",
       one + close_delimiter() + "epilogue\r\n" + field("b", "2") + "--" + B + "--"},
      {"no CRLF after the close", one + "--" + B + "--"},
  };
  for (const auto& [label, body] : cases) {
    const Outcome o = parse_all_ways(body);
    ASSERT_TRUE(o.finish_ok) << label << "\n" << describe(o);
    ASSERT_EQ(o.parts.size(), 1u) << label;
    EXPECT_EQ(o.parts[0].info.name, "a") << label;
    EXPECT_EQ(o.parts[0].data, "1") << label;
  }
  // A body that closes without opening any part is valid and gives no parts, which is different
  // from a failed parse.
  const Outcome empty = parse_all_ways("preamble\r\n--" + B + "--\r\n");
  EXPECT_TRUE(empty.finish_ok);
  EXPECT_TRUE(empty.parts.empty());
}

// Each data string comes close to the delimiter without containing it, so the reader has to hand
// back every byte it held while a match was still possible.
TEST(MultipartReader, DataThatAlmostContainsTheDelimiter) {
  // The full delimiter inside a body is CR LF, two dashes and the boundary. The CR LF is part of
  // it, so it is removed from the data only when the rest matches too.
  const std::string D = "\r\n--" + B;
  // Boundaries compare by exact case, so the upper-case copy is plain data.
  std::string upper = B;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  // The rows that begin with "--" and B show that the CR LF ending the headers cannot also start a
  // delimiter: one of its own is needed. A lone LF or CR before the dashes is not enough either.
  // The repeated prefixes check that a failed match is resumed at the right byte, since a new
  // match can begin inside the old one, as in CR CR LF.
  const std::string cases[] = {
      D.substr(0, D.size() - 1) + "X" + "tail",
      "\r\n--" + B.substr(0, 7) + "other bytes",
      "--" + B,
      "--" + B + "\r\n--" + B.substr(0, B.size() - 2),
      "a\n--" + B + "\r\nb",
      "\r--" + B,
      "\r\n-" + B,
      "\r\n---" + B.substr(2),
      "\r\n--" + upper,
      "\r\r\n\r\n\r\r\n-\r\n--\r\n--" + B.substr(0, 1),
      D.substr(0, 8) + D.substr(0, 8) + D.substr(0, 20) + "z",
      "ends with a partial delimiter" + D.substr(0, D.size() - 1),
      "ends with CR\r",
      "\r\n",
      "\r",
      std::string(300, '\r') + std::string(300, '\n'),
  };
  for (const auto& data : cases) {
    // The second part proves that the real delimiter was still found after the near miss. Without
    // it, a reader that took too much as data could go unnoticed.
    const Outcome o =
        parse_all_ways(file("file", "f.bin", data) + field("after", "ok") + close_delimiter());
    ASSERT_TRUE(o.finish_ok) << escape(data) << "\n" << describe(o);
    ASSERT_EQ(o.parts.size(), 2u) << escape(data);
    EXPECT_EQ(o.parts[0].data, data) << escape(data);
    EXPECT_EQ(o.parts[1].data, "ok");
  }
}

// Checks the amount delivered after every feed, so a reader that gathers a part in memory and
// passes it on at the end fails here. The body is never closed, and finish is not called, because
// only the flow of data matters.
TEST(MultipartReader, StreamsPartDataWithoutHoldingIt) {
  const std::string head =
      "--" + B + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big\"\r\n\r\n";
  std::string data;
  // The fixed seed gives the same bytes on every run. CR and LF are each drawn about once in
  // sixteen, far more often than in even random bytes, so the start of a delimiter keeps turning
  // up and the reader often has to hold bytes back.
  std::mt19937 rng(7);
  while (data.size() < (1u << 20)) {
    data.push_back(rng() % 16 == 0 ? '\r' : rng() % 16 == 0 ? '\n' : static_cast<char>(rng()));
  }
  // The four extra bytes are the CR LF and the two dashes in front of the boundary.
  const std::size_t slack = B.size() + 4;  // at most a delimiter's worth may wait
  for (const std::size_t chunk : {std::size_t{4096}, std::size_t{1}}) {
    std::size_t delivered = 0;
    http::MultipartEvents events;
    events.part_data = [&delivered](std::string_view d) {
      delivered += d.size();
      return true;
    };
    MultipartReader reader(B, events);
    ASSERT_TRUE(reader.feed(head));
    // Single bytes stop after 20000 feeds to keep the test quick; blocks of 4096 go through the
    // whole 1 MiB in 256 feeds.
    const std::size_t limit = chunk == 1 ? 20000 : data.size();
    for (std::size_t pos = 0; pos < limit; pos += chunk) {
      ASSERT_TRUE(reader.feed(std::string_view(data).substr(pos, chunk)));
      const std::size_t fed = std::min(pos + chunk, data.size());
      // The slack is added on the left because these sizes are unsigned: after one fed byte, fed -
      // slack would wrap to a huge number and the check would fail for no reason.
      ASSERT_GE(delivered + slack, fed) << "chunk size " << chunk << ", after " << fed << " bytes";
    }
  }
}

// The events value is left empty, so the reader has to pass through a whole part, its data and the
// close with nothing to call, and still report success.
TEST(MultipartReader, MissingHandlersAreFine) {
  MultipartReader reader(B, {});
  EXPECT_TRUE(reader.feed(file("file", "a", "data") + close_delimiter()));
  EXPECT_TRUE(reader.finish());
}

}  // namespace
}  // namespace multipart_test
