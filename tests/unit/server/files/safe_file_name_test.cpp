/*
 * Checks the filter that turns any incoming name into one usable as a single entry in a folder, on
 * Windows as well. A table fixes the exact result for each rule, a second test covers cutting long
 * names by bytes, and a third runs hostile names through general properties instead of exact
 * results. The rules depend on their order: characters are dropped or replaced first, then
 * trailing dots and blanks go, and device names are looked for in what is left.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/files/safe_file_name.hpp"
#include "text/utf8.hpp"

namespace {

using server::safe_file_name;

struct Case {
  const char* label;
  // A std::string rather than a C string, so an input can hold a NUL byte.
  std::string input;
  std::string expected;
};

TEST(SafeFileName, Table) {
  // Separators and characters Windows forbids are replaced one for one, so "C:\" becomes "C__",
  // while controls and invalid bytes vanish. Device names are matched on the part before the first
  // dot, ignoring case and blanks: "aux .txt" is caught, "COM10" is not. "PRN..." becomes "_PRN"
  // because trimming happens before the match. An empty result means nothing usable was left, and
  // callers have to expect it.
  const Case cases[] = {
      {"Spanish name kept as typed", "Fotos de mamá (2024).jpg", "Fotos de mamá (2024).jpg"},
      {"ñ, accents and punctuation", "Año_Niño-ÁÉÍÓÚü, v2 [final] #1 & 50% +'~!@$=;{}.txt",
       "Año_Niño-ÁÉÍÓÚü, v2 [final] #1 & 50% +'~!@$=;{}.txt"},
      {"hidden-style name", ".config", ".config"},
      {"inner dots", "a..b", "a..b"},
      {"slash", "a/b.txt", "a_b.txt"},
      {"backslash", "a\\b.txt", "a_b.txt"},
      {"climbing path", "../../etc/passwd", ".._.._etc_passwd"},
      {"Windows whole path", "C:\\Windows\\win.ini", "C__Windows_win.ini"},
      {"Windows forbidden", "a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
      {"controls dropped", std::string("a\x01\tb\nc\x7F\r.txt"), "abc.txt"},
      {"NUL dropped", std::string("a\0b", 3), "ab"},
      {"C1 control dropped",
       "a\xC2\x85"
       "b",
       "ab"},
      {"bidirectional override dropped", "gpj\xE2\x80\xAE.exe", "gpj.exe"},
      {"invalid UTF-8 dropped", "a\xFF\xC3(b\xED\xA0\x80.txt", "a(b.txt"},
      {"trailing dots and blanks", "informe. . ..", "informe"},
      {"trailing blank after extension", "nota.txt  ", "nota.txt"},
      {"leading blanks kept", "  nota", "  nota"},
      {"dot", ".", ""},
      {"dot dot", "..", ""},
      {"dots and blanks only", " . .. ", ""},
      {"only dropped characters", "\x01\x02\x1F", ""},
      {"empty", "", ""},
      {"device name", "CON", "_CON"},
      {"device name with extension", "CON.txt", "_CON.txt"},
      {"device name any case", "nUl.tar.gz", "_nUl.tar.gz"},
      {"device name with blank before dot", "aux .txt", "_aux .txt"},
      {"serial port", "COM1", "_COM1"},
      {"printer port", "lpt9.doc", "_lpt9.doc"},
      {"port zero", "COM0", "_COM0"},
      {"superscript port", "COM\xC2\xB9.txt", "_COM\xC2\xB9.txt"},
      {"console input", "conin$", "_conin$"},
      {"PRN after trimming", "PRN...", "_PRN"},
      {"not a device: longer", "CONSOLE.txt", "CONSOLE.txt"},
      {"not a device: two digits", "COM10", "COM10"},
      {"not a device: prefix", "xCON", "xCON"},
      {"not a device: letters", "LPTA", "LPTA"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_file_name(c.input), c.expected) << c.label;
}

// The limit is in bytes, but cuts fall between characters and the extension is set aside first.
// With a limit of 255, ".pdf" leaves 251 bytes, which hold 125 two-byte letters, giving 254 in
// all. In the last row the cut keeps 250 letters and one blank, and that blank must go before
// ".txt" is put back.
TEST(SafeFileName, LongNamesAreCutToWholeCharactersKeepingTheExtension) {
  struct LengthCase {
    const char* label;
    std::string input;
    std::string expected_suffix;
  };
  const LengthCase cases[] = {
      {"ASCII with extension", std::string(4000, 'a') + ".jpg", ".jpg"},
      {"two-byte letters",
       [] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += "ñ";
         return s + ".pdf";
       }(),
       ".pdf"},
      {"four-byte characters, no extension",
       [] {
         std::string s;
         for (int i = 0; i < 1000; ++i) s += "\xF0\x9F\x98\x80";
         return s;
       }(),
       "\xF0\x9F\x98\x80"},
      {"over-long extension is cut like the rest", "a." + std::string(400, 'e'), "e"},
      {"blanks before the extension at the cut",
       std::string(250, 'a') + std::string(50, ' ') + ".txt", "a.txt"},
  };
  for (const LengthCase& c : cases) {
    const std::string out = safe_file_name(c.input);
    EXPECT_LE(out.size(), server::MAX_FILE_NAME_BYTES) << c.label;
    // The result may fall a few bytes short, since a four-byte character that does not fit is left
    // out whole; a larger gap would mean too much was cut.
    EXPECT_GE(out.size(), server::MAX_FILE_NAME_BYTES - 4) << c.label;
    EXPECT_TRUE(text::is_valid_utf8(out)) << c.label;
    EXPECT_TRUE(out.ends_with(c.expected_suffix)) << c.label << ": " << out;
  }
  // A name of exactly 255 bytes is not shortened, which catches a limit that is off by one.
  EXPECT_EQ(safe_file_name(std::string(255, 'b')), std::string(255, 'b'));
}

// Whatever comes in, what comes out can be used as one name inside a folder.
TEST(SafeFileName, OutputIsAlwaysASingleSafeName) {
  // Several of these become dangerous only after a step has run: dropping the NUL leaves "..", and
  // dropping the control leaves "con". C0 AF is an overlong form of the slash, invalid in UTF-8,
  // and must not come out as a separator.
  const std::string nasty[] = {
      "/",
      "\\",
      "..\\..",
      "./.",
      "a/../b",
      "CON/..",
      "nul.",
      " ",
      "\xC0\xAF",
      "..\xC0\xAF..",
      std::string(1, '\0') + "..",
      "con\x01",
      "LPT1 ",
      "c\xC3\xB3n.txt",
  };
  for (const std::string& name : nasty) {
    const std::string out = safe_file_name(name);
    EXPECT_EQ(out.find('/'), std::string::npos) << name;
    EXPECT_EQ(out.find('\\'), std::string::npos) << name;
    EXPECT_NE(out, ".");
    EXPECT_NE(out, "..");
    EXPECT_TRUE(text::is_valid_utf8(out)) << name;
    // A second pass must change nothing, so a name already filtered can be filtered again and
    // still refer to the same file.
    EXPECT_EQ(safe_file_name(out), out) << "the filter is stable: " << name;
  }
  EXPECT_EQ(safe_file_name("con\x01"), "_con");
  EXPECT_EQ(safe_file_name("LPT1 "), "_LPT1");
}

}  // namespace
