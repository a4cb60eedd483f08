#pragma once
// The maker's signature on an installer: a detached Ed25519 signature of the whole file
// (64 bytes, the installer's address + ".sig"), checked with OpenSSL against the public
// key the program was built with. It is what `openssl pkeyutl -sign -rawin` writes.
#include <QString>
#include <string>
#include <string_view>

namespace desktop {

inline constexpr std::size_t SIGNATURE_BYTES = 64;

// Empty when signature is public_key_hex's signature of the file's whole content; else
// why not, in words for the console line.
std::string signature_problem(const QString& file, std::string_view signature,
                              std::string_view public_key_hex);

}  // namespace desktop
