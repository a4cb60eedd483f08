/*
 * Turns free text into a list of numbers kept as digit strings, so that numbers of any length
 * compare without overflow. parse_version gathers the runs of digits, and VersionNumber normalises
 * and orders them.
 */
#include "desktop/version.hpp"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringDecoder>

namespace desktop {

VersionNumber::VersionNumber(std::string digits) : digits_(std::move(digits)) {
  const auto first = digits_.find_first_not_of('0');
  // "0012" becomes "12"; "000" and an empty string both become "0".
  digits_ = first == std::string::npos ? "0" : digits_.substr(first);
}

std::strong_ordering VersionNumber::operator<=>(const VersionNumber& other) const {
  // Without leading zeros, more digits is a larger number.
  if (const auto by_length = digits_.size() <=> other.digits_.size(); by_length != 0) {
    return by_length;
  }
  // With equal lengths, character order is numeric order: "19" comes before "21".
  return digits_.compare(other.digits_) <=> 0;
}

Version parse_version(std::string_view text) {
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (decode.hasError()) return version_of({0, 0, 0});
  Version version;
  std::string run;
  // Walks whole code points because some scripts' digits take two UTF-16 units.
  for (const char32_t point : decoded.toUcs4()) {
    // Decimal digits only (Unicode's Nd), as "١٢" is 12; not superscripts or fractions.
    if (QChar::category(point) == QChar::Number_DecimalDigit) {
      run += static_cast<char>('0' + QChar::digitValue(point));
    } else if (!run.empty()) {
      version.emplace_back(std::move(run));
      // A moved-from string has an unspecified value, so it is emptied before the next run.
      run.clear();
    }
  }
  // A run that reaches the end of the text has no later character to close it.
  if (!run.empty()) version.emplace_back(std::move(run));
  return version;
}

Version version_of(std::initializer_list<unsigned> numbers) {
  Version version;
  for (const unsigned number : numbers) version.emplace_back(std::to_string(number));
  return version;
}

}  // namespace desktop
