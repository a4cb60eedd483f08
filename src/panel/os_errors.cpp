/*
 * Puts a Spanish sentence above a system message when the error is of a kind listed in one small
 * table. The overload with a code classifies the code first and searches the text only when that
 * gives no definite kind. Both overloads take the sentence from the same table, and a text that
 * matches nothing comes back unchanged.
 */
#include "panel/os_errors.hpp"

#include <QStringList>
#include <array>

#include "platform/error_kind.hpp"

namespace panel {
namespace {

using platform::ErrorKind;

struct Known {
  ErrorKind kind;
  const char* sentence;
  QStringList texts;  // as the C library, Winsock and Windows (English or Spanish) put it
};

const std::array<Known, 3>& known_errors() {
  // Built once, on the first call, and shared from then on by both lookups.
  static const std::array<Known, 3> table = {{
      {ErrorKind::address_in_use,
       "El puerto ya lo está usando otro programa.",
       {"Address already in use", "Only one usage of each socket address",
        "Solo se permite un uso de cada dirección de socket", "WSAEADDRINUSE"}},
      {ErrorKind::permission_denied,
       "Permiso denegado: Celvara no tiene acceso a ese archivo, carpeta o puerto.",
       {"Permission denied", "Operation not permitted", "Access is denied", "Acceso denegado",
        "Read-only file system"}},
      {ErrorKind::disk_full,
       "El disco está lleno: libera espacio y vuelve a intentarlo.",
       {"No space left on device", "Disk quota exceeded", "There is not enough space on the disk",
        "No hay suficiente espacio en el disco"}},
  }};
  return table;
}

QString with_sentence(ErrorKind kind, const QString& os_text) {
  for (const Known& known : known_errors()) {
    if (known.kind == kind) return QString::fromUtf8(known.sentence) + "\n" + os_text;
  }
  // A kind without a table entry adds no sentence.
  return os_text;
}

}  // namespace

QString explain_os_error(const QString& os_text) {
  for (const Known& known : known_errors()) {
    for (const QString& text : known.texts) {
      // The phrase may stand anywhere in the text: "bind: address already in use" gives the port
      // sentence, a line break and then that whole text.
      if (os_text.contains(text, Qt::CaseInsensitive)) return with_sentence(known.kind, os_text);
    }
  }
  return os_text;
}

QString explain_os_error(const std::error_code& code, const QString& os_text) {
  const ErrorKind kind = platform::error_kind(code);
  return kind == ErrorKind::other ? explain_os_error(os_text) : with_sentence(kind, os_text);
}

}  // namespace panel
