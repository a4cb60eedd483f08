// The pieces of a file answer that do not need a server: ranges, names, dates.
#include <gtest/gtest.h>

#include "server/files/file_response.hpp"

using server::choose_range;
using server::RangeKind;

// Positions count from zero and both ends are included, so "bytes=0-99" is 100 bytes and the last
// byte of this file is 999.
TEST(ChooseRange, OneRangeAgainstAFileOfAThousandBytes) {
  struct Case {
    const char* header;
    RangeKind kind;
    // Read only in rows marked partial; the zeros in the other rows are fillers.
    std::uint64_t first;
    std::uint64_t length;
  };
  // A well-formed range that starts past the file is unsatisfiable, while a header that is
  // malformed or not supported is ignored and gives the whole file. For "bytes=900-5000" the end
  // is clipped to 999, and 999 - 900 + 1 leaves 100 bytes. The suffix "bytes=-100" starts at 1000
  // - 100 = 900. The long run of nines does not fit in 64 bits and has to count as past the end,
  // not wrap round to a valid start.
  const Case cases[] = {
      {"bytes=0-99", RangeKind::partial, 0, 100},        // first bytes
      {"bytes=900-999", RangeKind::partial, 900, 100},   // last bytes, exact end
      {"bytes=900-5000", RangeKind::partial, 900, 100},  // end clipped to the file
      {"bytes=500-", RangeKind::partial, 500, 500},      // open end (resume)
      {"bytes=-100", RangeKind::partial, 900, 100},      // suffix
      {"bytes=-5000", RangeKind::partial, 0, 1000},      // suffix longer than the file
      {"bytes=999-999", RangeKind::partial, 999, 1},
      {"BYTES = 10 - 19", RangeKind::partial, 10, 10},
      {"bytes=1000-", RangeKind::unsatisfiable, 0, 0},  // start at the end
      {"bytes=5000-6000", RangeKind::unsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", RangeKind::unsatisfiable, 0, 0},
      {"bytes=-0", RangeKind::unsatisfiable, 0, 0},
      {"bytes=0-0,5-9", RangeKind::whole, 0, 0},  // several ranges: whole file
      {"bytes=20-10", RangeKind::whole, 0, 0},    // malformed: ignored
      {"bytes=abc", RangeKind::whole, 0, 0},
      {"bytes=", RangeKind::whole, 0, 0},
      {"items=0-10", RangeKind::whole, 0, 0},
      {"bytes=1-2-3", RangeKind::whole, 0, 0},
  };
  for (const Case& c : cases) {
    auto choice = choose_range(c.header, 1000);
    EXPECT_EQ(choice.kind, c.kind) << c.header;
    if (c.kind == RangeKind::partial) {
      EXPECT_EQ(choice.range.first, c.first) << c.header;
      EXPECT_EQ(choice.range.length, c.length) << c.header;
    }
  }
}

// With no byte to start from, even a suffix fails here, though a suffix longer than a file that
// has content is clipped to all of it.
TEST(ChooseRange, NothingOfAnEmptyFileIsSatisfiable) {
  EXPECT_EQ(choose_range("bytes=0-", 0).kind, RangeKind::unsatisfiable);
  EXPECT_EQ(choose_range("bytes=-10", 0).kind, RangeKind::unsatisfiable);
}

// The quoted name is the plain form for clients that do not read filename*, which carries the
// exact bytes percent-encoded: "ñ" is C3 B1, so it becomes %C3%B1. In the quoted form a whole
// character without a base letter turns into one underscore, so the three bytes of "€" give a
// single "_". Quotes and backslashes are replaced there too, since they would end or escape the
// quoted string.
TEST(ContentDisposition, AsciiFallbackAndExactUtf8Name) {
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"informe.pdf", "attachment; filename=\"informe.pdf\"; filename*=UTF-8''informe.pdf"},
      {"año 2024.txt",
       "attachment; filename=\"ano 2024.txt\"; filename*=UTF-8''a%C3%B1o%202024.txt"},
      {"piñata niños.jpg",
       "attachment; filename=\"pinata ninos.jpg\"; filename*=UTF-8''pi%C3%B1ata%20ni%C3%B1os.jpg"},
      // Written on a Mac: n and a combining tilde.
      {"n\xCC\x83.txt", "attachment; filename=\"n.txt\"; filename*=UTF-8''n%CC%83.txt"},
      {"€ 日本.txt",
       "attachment; filename=\"_ __.txt\"; filename*=UTF-8''%E2%82%AC%20%E6%97%A5%E6%9C%AC.txt"},
      {"di \"hola\"\\.txt",
       "attachment; filename=\"di _hola__.txt\"; filename*=UTF-8''di%20%22hola%22%5C.txt"},
      {"😀.png", "attachment; filename=\"_.png\"; filename*=UTF-8''%F0%9F%98%80.png"},
      {"a;b,c%d.txt", "attachment; filename=\"a;b,c%d.txt\"; filename*=UTF-8''a%3Bb%2Cc%25d.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(server::content_disposition("attachment", c.name), c.value);
  EXPECT_EQ(server::content_disposition("inline", "x.jpg"),
            "inline; filename=\"x.jpg\"; filename*=UTF-8''x.jpg");
}

TEST(HttpDate, WritesAndReadsTheFixedForm) {
  EXPECT_EQ(server::http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(server::http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(server::http_date(1709208000), "Thu, 29 Feb 2024 12:00:00 GMT");
  // Reading back what was written must return the same second, from the epoch itself to the last
  // second of 2099.
  for (std::int64_t t : {0LL, 784111777LL, 1709208000LL, 4102444799LL})
    EXPECT_EQ(server::parse_http_date(server::http_date(t)), t);
  // The two older HTTP date forms are refused, and so are fields that look right but name no real
  // moment, such as 31 February or hour 25.
  for (const char* bad : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                          "Sun, 31 Feb 2024 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT",
                          "Sun, 06 Xyz 1994 08:49:37 GMT"})
    EXPECT_FALSE(server::parse_http_date(bad)) << bad;
}
