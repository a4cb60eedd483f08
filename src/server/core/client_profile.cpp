// What an access record says about the client: its system and browser classes from the
// User-Agent, and the language its Accept-Language header prefers.
#include "server/core/client_profile.hpp"

#include <optional>
#include <vector>

#include "text/ascii.hpp"

namespace server {

namespace {

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// A language range: "*", or 1-8 letters followed by "-" and 1-8 letters or digits, as often
// as it takes. Anything else is not a language, whatever the header says.
bool is_language_range(std::string_view tag) {
  if (tag == "*") return true;
  bool first = true;
  while (true) {
    std::size_t dash = tag.find('-');
    std::string_view sub = tag.substr(0, dash);
    if (sub.empty() || sub.size() > 8) return false;
    for (char c : sub)
      if (!(is_alpha(c) || (!first && text::is_digit(c)))) return false;
    if (dash == std::string_view::npos) return true;
    tag.remove_prefix(dash + 1);
    first = false;
  }
}

// A quality value: a number from 0 to 1 written with digits and at most one point.
// "abc" or 1.5 are no quality at all; the entry that carries one is ignored.
std::optional<double> parse_quality(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  double whole = 0;
  std::size_t i = 0;
  while (i < text.size() && text::is_digit(text[i])) whole = whole * 10 + (text[i++] - '0');
  if (i == 0) return std::nullopt;
  double fraction = 0;
  if (i < text.size()) {
    if (text[i++] != '.') return std::nullopt;
    double scale = 0.1;
    for (; i < text.size(); ++i) {
      if (!text::is_digit(text[i])) return std::nullopt;
      fraction += (text[i] - '0') * scale;
      scale /= 10;
    }
  }
  double q = whole + fraction;
  if (q > 1.0) return std::nullopt;
  return q;
}

struct LanguageChoice {
  std::string_view tag;
  double quality;
};

std::vector<LanguageChoice> parse_accept_language(std::string_view header) {
  std::vector<LanguageChoice> choices;
  while (!header.empty()) {
    std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);

    std::size_t semi = item.find(';');
    std::string_view tag = text::trim_blanks(item.substr(0, semi));
    if (!is_language_range(tag)) continue;
    std::optional<double> quality = 1.0;
    std::string_view params =
        semi == std::string_view::npos ? std::string_view{} : item.substr(semi + 1);
    while (!params.empty()) {
      std::size_t next = params.find(';');
      std::string_view param = text::trim_blanks(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
      std::size_t eq = param.find('=');
      if (eq == std::string_view::npos) continue;
      if (!text::iequals(text::trim_blanks(param.substr(0, eq)), "q")) continue;
      quality = parse_quality(text::trim_blanks(param.substr(eq + 1)));
      break;
    }
    if (quality) choices.push_back({tag, *quality});
  }
  return choices;
}

}  // namespace

std::pair<std::string, std::string> parse_user_agent(std::string_view ua) {
  std::string os = UNKNOWN_CLASS;
  if (has(ua, "Windows")) {
    os = "Windows";
  } else if (has(ua, "Android")) {
    os = "Android";
  } else if (has(ua, "iPhone") || has(ua, "iPad")) {
    os = "iOS";
  } else if (has(ua, "Mac OS X")) {
    os = "macOS";
  } else if (has(ua, "Linux")) {
    os = "Linux";
  }

  std::string browser = UNKNOWN_CLASS;
  if (has(ua, "Firefox")) {
    browser = "Firefox";
  } else if (has(ua, "Edg")) {
    browser = "Edge";
  } else if (has(ua, "Chrome") && has(ua, "Safari")) {
    browser = "Chrome";
  } else if (has(ua, "Safari") && !has(ua, "Chrome")) {
    browser = "Safari";
  } else if (has(ua, "Opera") || has(ua, "OPR/")) {
    browser = "Opera";
  }
  return {os, browser};
}

std::string preferred_language(const std::string* accept_language) {
  if (accept_language == nullptr) return UNKNOWN_CLASS;
  // q=0 means "not this one"; the earliest of equal qualities wins, and the wildcard
  // only when no language is named.
  const LanguageChoice* best = nullptr;
  const LanguageChoice* wildcard = nullptr;
  auto choices = parse_accept_language(*accept_language);
  for (const LanguageChoice& c : choices) {
    if (c.quality <= 0) continue;
    if (c.tag == "*") {
      if (wildcard == nullptr || c.quality > wildcard->quality) wildcard = &c;
    } else if (best == nullptr || c.quality > best->quality) {
      best = &c;
    }
  }
  if (best != nullptr) return std::string(best->tag);
  if (wildcard != nullptr) return "*";
  return UNKNOWN_CLASS;
}

}  // namespace server
