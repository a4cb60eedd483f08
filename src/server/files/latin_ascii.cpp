#include "server/files/latin_ascii.hpp"

namespace server {

namespace {

constexpr char32_t FIRST = 0xC0;
// U+00C0 to U+017F, one base letter each; '*' marks the letters written with two (see
// TWO_LETTERS) and '_' what is no letter (× and ÷), which stays as it is.
constexpr std::string_view BASE_LETTERS =
    "AAAAAA*CEEEEIIIIDNOOOOO_OUUUUY**aaaaaa*ceeeeiiiidnooooo_ouuuuy*y"
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi**JjKkkLlLlLlLlLl"
    "NnNnNnnNnOoOoOo**RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
static_assert(BASE_LETTERS.size() == 0x180 - FIRST);

struct TwoLetters {
  char32_t letter;
  std::string_view ascii;
};
constexpr TwoLetters TWO_LETTERS[] = {{0xC6, "AE"},  {0xDE, "TH"},  {0xDF, "ss"},
                                      {0xE6, "ae"},  {0xFE, "th"},  {0x132, "IJ"},
                                      {0x133, "ij"}, {0x152, "OE"}, {0x153, "oe"}};

std::string_view two_letters(char32_t c) {
  for (const TwoLetters& entry : TWO_LETTERS)
    if (entry.letter == c) return entry.ascii;
  return {};
}

}  // namespace

std::string latin_to_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Everything this touches is two bytes long: 110xxxxx 10xxxxxx.
    if ((lead & 0xE0) != 0xC0 || i + 1 >= text.size() ||
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80) {
      out.push_back(text[i]);
      continue;
    }
    const char32_t c = (static_cast<char32_t>(lead & 0x1F) << 6) |
                       (static_cast<unsigned char>(text[i + 1]) & 0x3F);
    if (c >= 0x300 && c <= 0x36F) {
      ++i;  // a combining mark: its base letter is already written
    } else if (c >= FIRST && c < FIRST + BASE_LETTERS.size() && BASE_LETTERS[c - FIRST] != '_') {
      const char base = BASE_LETTERS[c - FIRST];
      if (base == '*')
        out.append(two_letters(c));
      else
        out.push_back(base);
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace server
