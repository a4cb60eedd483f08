#pragma once
// The panel's message boxes: every warning, error, notice and yes/no question the owner
// sees comes from here, so they all look and behave alike. Each box is modal and gives
// the button pressed; tests find a box by its object name.
#include <QMessageBox>
#include <QString>
#include <QWidget>

namespace panel::dialogs {

struct BoxOptions {
  QString object_name{};
  // Shown as typed, never as markup: for texts that hold the system's, the child's or
  // the owner's own words.
  bool plain_text = false;
  // "Sí" on the Yes button instead of Qt's untranslated text.
  bool spanish_yes = false;
};

// The box as given; the button pressed (Escape or closing gives the escape button's).
QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons,
                                     const BoxOptions& options = {});

// With an Ok button alone.
void show_info(QWidget* parent, const QString& title, const QString& text,
               const BoxOptions& options = {});
void show_warning(QWidget* parent, const QString& title, const QString& text,
                  const BoxOptions& options = {});
void show_error(QWidget* parent, const QString& title, const QString& text,
                const BoxOptions& options = {});

// Yes and No; true only for Yes.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                const BoxOptions& options = {}, QMessageBox::Icon icon = QMessageBox::Question);

}  // namespace panel::dialogs
