#include "server/files/latin_ascii.hpp"

#include <gtest/gtest.h>

TEST(LatinToAscii, LettersWithDiacriticsBecomeTheirBaseLetters) {
  struct Case {
    const char* text;
    const char* ascii;
  };
  const Case cases[] = {
      {"piñata niños.jpg", "pinata ninos.jpg"},
      {"ÁÉÍÓÚÜÑ áéíóúüñ ¿¡", "AEIOUUN aeiouun ¿¡"},  // inverted marks are no letters
      {"Ça été à l'œuvre", "Ca ete a l'oeuvre"},
      {"Straße Æbleskiver Øre Þór", "Strasse AEbleskiver Ore THor"},
      {"Łódź Čeština Ğüneş Őrség ĳs", "Lodz Cestina Gunes Orseg ijs"},
      {"ÿ Ÿ ſ ı", "y Y s i"},
      {"×÷", "×÷"},                      // signs stay
      {"n\xCC\x83o e\xCC\x81", "no e"},  // combining marks go
      {"€ 日本 😀", "€ 日本 😀"},          // no Latin letter
      {"plain ASCII", "plain ASCII"},
      {"\xC3", "\xC3"},  // a cut sequence stays as it is
      {"\xC3(", "\xC3("},
  };
  for (const Case& c : cases) EXPECT_EQ(server::latin_to_ascii(c.text), c.ascii) << c.text;
}
