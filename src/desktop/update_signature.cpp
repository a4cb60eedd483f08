/*
 * Checks a file against a detached Ed25519 signature with OpenSSL, answering with an empty string
 * for a match and otherwise with the reason. signature_problem decodes the key through from_hex
 * and settles the lengths of key and signature before it opens the file, then maps the content and
 * verifies it in a single call.
 */
#include "desktop/update_signature.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <QFile>
#include <memory>
#include <vector>

#include "desktop/update_options.hpp"
#include "text/ascii.hpp"

namespace desktop {
namespace {

// Odd length or a non-hex character gives an empty vector, as empty text does, so the caller needs
// only a size check. For "1f" value goes from 1 to (1 << 4) | 15, which is 31.
std::vector<unsigned char> from_hex(std::string_view hex) {
  std::vector<unsigned char> bytes;
  if (hex.size() % 2 != 0) return {};
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    for (const char c : hex.substr(i, 2)) {
      const int digit = text::hex_digit_value(c);
      if (digit < 0) return {};
      value = (value << 4) | static_cast<unsigned>(digit);
    }
    bytes.push_back(static_cast<unsigned char>(value));
  }
  return bytes;
}

}  // namespace

std::string built_in_update_key() {
  return CELVARA_UPDATE_PUBLIC_KEY;
}

std::string signature_problem(const QString& file, std::string_view signature,
                              std::string_view public_key_hex) {
  const std::vector<unsigned char> key = from_hex(public_key_hex);
  // 64 hex digits make 32 bytes; an absent, malformed or wrongly sized key is refused here.
  if (key.size() != 32) return "este programa no tiene la clave pública del fabricante";
  if (signature.size() != SIGNATURE_BYTES) {
    return "la firma tiene " + std::to_string(signature.size()) + " bytes en vez de 64";
  }
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      EVP_PKEY_free);
  if (!public_key) return "la clave pública del fabricante no es válida";

  QFile installer(file);
  if (!installer.open(QIODevice::ReadOnly)) {
    return "no se pudo abrir el instalador: " + installer.errorString().toStdString();
  }
  // Ed25519 signs the message whole (OpenSSL 3.0 has no streaming form), so the file is
  // mapped rather than read into memory.
  const qint64 size = installer.size();
  // An empty file cannot be mapped, so data stays null and the file is refused below just as when
  // mapping fails.
  uchar* data = size > 0 ? installer.map(0, size) : nullptr;
  if (data == nullptr)
    return "no se pudo leer el instalador: " + installer.errorString().toStdString();

  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
  // Each step runs only if the one before succeeded. The results are compared with 1 because
  // OpenSSL may report failure with a negative number, which would count as true. No digest is
  // named since Ed25519 does its own hashing.
  const bool valid =
      context &&
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), data, static_cast<std::size_t>(size)) == 1;
  installer.unmap(data);
  ERR_clear_error();  // a refused signature leaves its reasons on this thread's queue
  return valid ? std::string() : "la firma no corresponde al instalador";
}

}  // namespace desktop
