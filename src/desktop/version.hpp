#pragma once
// Version texts as sequences of numbers, compared number by number.
#include <compare>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// One number of any size, kept as its decimal digits without leading zeros ("0" for zero).
class VersionNumber {
 public:
  explicit VersionNumber(std::string digits);  // ASCII digits, leading zeros allowed
  const std::string& digits() const { return digits_; }
  std::strong_ordering operator<=>(const VersionNumber& other) const;
  bool operator==(const VersionNumber& other) const = default;

 private:
  std::string digits_;
};

// Compared as std::vector compares: the first pair that differs decides, and a sequence
// that is the beginning of another is the smaller.
using Version = std::vector<VersionNumber>;

// Every maximal run of decimal digits (of any script, with its values), left to right:
// "release-2.10" gives (2, 10), "007" gives (7), a text without digits the empty
// sequence. Text that is not UTF-8 gives (0, 0, 0).
Version parse_version(std::string_view text);

// Builds a version from small numbers, for constants and tests.
Version version_of(std::initializer_list<unsigned> numbers);

}  // namespace desktop
