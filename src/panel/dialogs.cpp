/*
 * The three notice helpers and the question all go through show_box, which builds the box on the
 * stack and blocks until it is answered. The notices differ only in their icon and drop the
 * result, while ask_yes_no turns it into a bool.
 */
#include "panel/dialogs.hpp"

#include <QAbstractButton>

namespace panel::dialogs {

QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons,
                                     const BoxOptions& options) {
  QMessageBox box(icon, title, text, buttons, parent);
  if (!options.object_name.isEmpty()) box.setObjectName(options.object_name);
  if (options.plain_text) box.setTextFormat(Qt::PlainText);
  if (options.spanish_yes) {
    // A box without a Yes button gives null here, so the option has no effect on an Ok-only box.
    if (QAbstractButton* yes = box.button(QMessageBox::Yes)) yes->setText("Sí");
  }
  // exec() runs an event loop of its own, so timers and close requests still reach the panel while
  // the caller waits.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void show_info(QWidget* parent, const QString& title, const QString& text,
               const BoxOptions& options) {
  show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, options);
}

void show_warning(QWidget* parent, const QString& title, const QString& text,
                  const BoxOptions& options) {
  show_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, options);
}

void show_error(QWidget* parent, const QString& title, const QString& text,
                const BoxOptions& options) {
  show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, options);
}

bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                const BoxOptions& options, QMessageBox::Icon icon) {
  // With these two buttons Escape picks No, so a dismissed question counts as a refusal.
  return show_box(parent, icon, title, text, QMessageBox::Yes | QMessageBox::No, options) ==
         QMessageBox::Yes;
}

}  // namespace panel::dialogs
