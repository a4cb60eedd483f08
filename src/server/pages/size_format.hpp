#pragma once
// The size filter of the explorer page: bytes as "1.54 kB", "1 Byte", "999 Bytes".
#include <optional>
#include <string>

namespace server {

// Decimal units (kB, MB, ...) by default, binary ones (KiB, MiB, ...) on request.
std::string filesizeformat(double value, bool binary = false);

// An absent value gives empty text.
std::string filesizeformat(const std::optional<double>& value, bool binary = false);

}  // namespace server
