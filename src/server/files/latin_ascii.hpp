#pragma once
// Latin letters with diacritics as their base letters, for the places where only ASCII
// will do (the filename= of a download): "piñata niños" reads "pinata ninos" rather
// than "pi_ata ni_os".
#include <string>
#include <string_view>

namespace server {

// The UTF-8 text with every letter of U+00C0 to U+017F written as its base letter or
// letters (ñ → n, ß → ss, Æ → AE) and combining marks (U+0300 to U+036F, as names
// written on a Mac carry them) left out; everything else stays as it is.
std::string latin_to_ascii(std::string_view text);

}  // namespace server
