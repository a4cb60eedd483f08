/*
 * Draws one user entry as a card and turns clicks and edits into UserCard's signals. The
 * constructor stacks the pieces from top to bottom: a header row, then, unless the entry is
 * collapsed, the account fields, the folders' heading and the box of folder rows. The row helpers
 * return parentless widgets, which the card's layouts take over, and wire their controls straight
 * to the card. The JSON entry is read while building and not kept, so a changed entry needs a new
 * card.
 */
#include "panel/screens/user_card.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "panel/style.hpp"

namespace panel {
namespace {

using Json = nlohmann::ordered_json;

// Gives fallback when the member is missing or not a string: a password stored as the number 1234
// shows as an empty field instead of throwing. An empty string counts as found, so a username of
// "" leaves the heading without a name, not with "Nuevo Usuario".
QString text_member(const Json& object, const char* key, const QString& fallback) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return fallback;
  return QString::fromStdString(found->get<std::string>());
}

// A missing member and a non-boolean, such as 1 or "true", count as false. The type check has to
// come before get<bool>(), which throws on other types.
bool flag_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

QWidget* header(UserCard* card, const Json& user, bool collapsed) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  QLabel* name = style::label("👤 Usuario: " + text_member(user, "username", "Nuevo Usuario"), 13,
                              true, style::HEADING, "user_heading");
  name->setMinimumWidth(40);
  // Ignored takes the text's width out of the layout's reckoning: a long name gets what the two
  // buttons leave instead of pushing them out.
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(name, 1);
  QPushButton* toggle = style::button(collapsed ? "Expandir" : "Contraer", style::SECONDARY,
                                      style::BORDER, 11, false, 26, "toggle_user_button");
  QPushButton* remove = style::button("Eliminar", style::DANGER, style::DANGER_HOVER, 11, false, 26,
                                      "remove_user_button");
  QObject::connect(toggle, &QPushButton::clicked, card, &UserCard::collapse_toggled);
  QObject::connect(remove, &QPushButton::clicked, card, &UserCard::remove_requested);
  layout->addWidget(toggle);
  layout->addWidget(remove);
  return row;
}

QLineEdit* account_field(const QString& text, const QString& object_name) {
  QLineEdit* entry = style::entry(object_name, 12);
  entry->setFixedHeight(28);
  entry->setText(text);
  return entry;
}

QWidget* account_row(UserCard* card, const Json& user) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(style::label("Usuario web:", 12, false, style::BODY));
  // Falls back to an empty field, unlike the heading: a placeholder here would look like a stored
  // name.
  QLineEdit* name = account_field(text_member(user, "username", ""), "username_entry");
  // Connected after the text is set: drawing the card is no edit.
  QObject::connect(name, &QLineEdit::textChanged, card, &UserCard::name_edited);
  layout->addWidget(name, 1);
  layout->addSpacing(6);
  layout->addWidget(style::label("Contraseña:", 12, false, style::BODY));
  QLineEdit* password = account_field(text_member(user, "password", ""), "password_entry");
  password->setEchoMode(QLineEdit::Password);
  QObject::connect(password, &QLineEdit::textChanged, card, &UserCard::password_edited);
  layout->addWidget(password, 1);
  return row;
}

QWidget* folders_header(UserCard* card) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(style::label("Carpetas a compartir:", 12, true, style::BODY));
  layout->addWidget(style::label("* Activar 'Permitir modif.' permite subir y borrar.", 10, false,
                                 style::MUTED, "folders_note"));
  layout->addStretch(1);
  QPushButton* add = style::button("+ Carpeta", style::PRIMARY, style::PRIMARY_HOVER, 11, false, 26,
                                   "add_folder_button");
  QObject::connect(add, &QPushButton::clicked, card, &UserCard::add_folder_requested);
  layout->addWidget(add);
  return row;
}

// folder_index goes back out with both of the row's signals, so the receiver can find the folder
// without comparing paths.
QWidget* folder_row(UserCard* card, int folder_index, const Json& folder) {
  auto* row = new QWidget;
  row->setObjectName(QString("folder_row_%1").arg(folder_index));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(10, 4, 8, 4);
  layout->setSpacing(8);
  QLabel* path =
      style::label(text_member(folder, "path", ""), 12, false, style::BODY, "folder_path");
  // A long path is cut at the card's edge instead of widening the fixed window.
  path->setMinimumWidth(40);
  path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(path, 1);
  QCheckBox* uploads = style::check_box("Permitir modif.", "allow_uploads_check");
  // Set before the connection below: otherwise a folder stored with uploads allowed would emit
  // folder_uploads_toggled just by being drawn.
  uploads->setChecked(flag_member(folder, "allow_uploads"));
  QObject::connect(uploads, &QCheckBox::toggled, card, [card, folder_index](bool allowed) {
    emit card->folder_uploads_toggled(folder_index, allowed);
  });
  layout->addWidget(uploads);
  QPushButton* remove = style::button("Borrar", style::DANGER, style::DANGER_HOVER, 11, false, 24,
                                      "remove_folder_button");
  QObject::connect(remove, &QPushButton::clicked, card,
                   [card, folder_index] { emit card->folder_remove_requested(folder_index); });
  layout->addWidget(remove);
  return row;
}

QWidget* folder_box(UserCard* card, const Json& user) {
  QFrame* box = style::box("folder_box", style::DEEP, nullptr, 0, 6);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(0);
  const auto folders = user.find("folders");
  if (folders != user.end() && folders->is_array()) {
    int folder_index = 0;
    for (const Json& folder : *folders) {
      if (folder.is_object()) layout->addWidget(folder_row(card, folder_index, folder));
      // Counted for skipped entries too, so the index stays the position in the stored list: with
      // an object, a string and an object, the rows get 0 and 2.
      ++folder_index;
    }
  }
  return box;
}

}  // namespace

UserCard::UserCard(int index, const Json& user, QWidget* parent) : QFrame(parent) {
  const QString name = QString("user_card_%1").arg(index);
  // The style sheet below selects by this name; a plain QFrame rule would also put the border on
  // the labels and the folder box, which are QFrames themselves.
  setObjectName(name);
  setStyleSheet(QString("QFrame#%1 { background-color: %2; border: 1px solid %3;"
                        " border-radius: 8px; }")
                    .arg(name, style::CARD, style::BORDER));
  const bool collapsed = flag_member(user, "collapsed");
  setProperty("collapsed", collapsed);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, collapsed ? 8 : 10);
  layout->setSpacing(8);
  layout->addWidget(header(this, user, collapsed));
  // A collapsed card is just its header. The toggle button emits collapse_toggled and changes
  // nothing here, so expanding means building the card again with the flag off.
  if (collapsed) return;
  layout->addWidget(account_row(this, user));
  layout->addWidget(folders_header(this));
  layout->addWidget(folder_box(this, user));
}

}  // namespace panel
