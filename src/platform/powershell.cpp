/*
 * Wraps text as a single-quoted PowerShell literal, where only quotes need care: it's becomes
 * 'it''s'. PowerShell also accepts typographic single quotes as delimiters, so those are doubled
 * too.
 */
#include "platform/powershell.hpp"

namespace platform {
namespace {

// The UTF-8 forms of U+2018 to U+201B: E2 80 98 to E2 80 9B.
bool typographic_quote_at(std::string_view text, std::size_t i) {
  // The length test comes first, keeping all three byte reads inside the text.
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
         static_cast<unsigned char>(text[i + 1]) == 0x80 &&
         static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
         static_cast<unsigned char>(text[i + 2]) <= 0x9B;
}

}  // namespace

std::string powershell_literal(std::string_view text) {
  std::string literal = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      literal += "''";
    } else if (typographic_quote_at(text, i)) {
      const std::string_view quote = text.substr(i, 3);
      literal.append(quote).append(quote);
      // With the loop's own step this passes all three bytes of the quote.
      i += 2;
    } else {
      literal += text[i];
    }
  }
  literal += '\'';
  return literal;
}

}  // namespace platform
