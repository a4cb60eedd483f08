#pragma once
// Texts of the operating system (often English) shown in the panel's Spanish boxes get a
// Spanish sentence first for the errors an owner meets most; the system's words follow,
// for whoever needs the detail. Other texts are shown as they came.
#include <QString>
#include <system_error>

namespace panel {

// By what the text says (the server's lines, Qt's and the C library's messages).
QString explain_os_error(const QString& os_text);
// By the error's code, which says more than its text where there is one.
QString explain_os_error(const std::error_code& code, const QString& os_text);

}  // namespace panel
