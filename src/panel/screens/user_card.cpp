#include "panel/screens/user_card.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "panel/app.hpp"
#include "panel/style.hpp"

namespace panel {
namespace {

using Json = nlohmann::ordered_json;

QString text_member(const Json& object, const char* key, const QString& fallback) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return fallback;
  return QString::fromStdString(found->get<std::string>());
}

bool flag_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

QWidget* header(App& app, int index, const Json& user, bool collapsed) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  QLabel* name = style::label("👤 Usuario: " + text_member(user, "username", "Nuevo Usuario"), 13,
                              true, style::HEADING, "user_heading");
  name->setMinimumWidth(40);
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(name, 1);
  QPushButton* toggle = style::button(collapsed ? "Expandir" : "Contraer", style::SECONDARY,
                                      style::BORDER, 11, false, 26, "toggle_user_button");
  QPushButton* remove = style::button("Eliminar", style::DANGER, style::DANGER_HOVER, 11, false, 26,
                                      "remove_user_button");
  QObject::connect(toggle, &QPushButton::clicked, &app, [&app, index] { app.toggle_user(index); });
  QObject::connect(remove, &QPushButton::clicked, &app, [&app, index] { app.remove_user(index); });
  layout->addWidget(toggle);
  layout->addWidget(remove);
  return row;
}

QLineEdit* account_field(App& app, int index, const char* field, const QString& text,
                         const QString& object_name) {
  QLineEdit* entry = style::entry(object_name, 12);
  entry->setFixedHeight(28);
  entry->setText(text);
  QObject::connect(
      entry, &QLineEdit::textChanged, &app,
      [&app, index, field](const QString& value) { app.update_user_field(index, field, value); });
  return entry;
}

QWidget* account_row(App& app, int index, const Json& user) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(style::label("Usuario web:", 12, false, style::BODY));
  layout->addWidget(
      account_field(app, index, "username", text_member(user, "username", ""), "username_entry"),
      1);
  layout->addSpacing(6);
  layout->addWidget(style::label("Contraseña:", 12, false, style::BODY));
  QLineEdit* password =
      account_field(app, index, "password", text_member(user, "password", ""), "password_entry");
  password->setEchoMode(QLineEdit::Password);
  layout->addWidget(password, 1);
  return row;
}

QWidget* folders_header(App& app, int index) {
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
  QObject::connect(add, &QPushButton::clicked, &app, [&app, index] { app.add_user_folder(index); });
  layout->addWidget(add);
  return row;
}

QWidget* folder_row(App& app, int index, int folder_index, const Json& folder) {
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
  uploads->setChecked(flag_member(folder, "allow_uploads"));
  QObject::connect(uploads, &QCheckBox::toggled, &app, [&app, index, folder_index](bool allowed) {
    app.update_user_folder_perm(index, folder_index, allowed);
  });
  layout->addWidget(uploads);
  QPushButton* remove = style::button("Borrar", style::DANGER, style::DANGER_HOVER, 11, false, 24,
                                      "remove_folder_button");
  QObject::connect(remove, &QPushButton::clicked, &app,
                   [&app, index, folder_index] { app.remove_user_folder(index, folder_index); });
  layout->addWidget(remove);
  return row;
}

QWidget* folder_box(App& app, int index, const Json& user) {
  QFrame* box = style::box("folder_box", style::DEEP, nullptr, 0, 6);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(0);
  const auto folders = user.find("folders");
  if (folders != user.end() && folders->is_array()) {
    int folder_index = 0;
    for (const Json& folder : *folders) {
      if (folder.is_object()) layout->addWidget(folder_row(app, index, folder_index, folder));
      ++folder_index;
    }
  }
  return box;
}

}  // namespace

UserCard::UserCard(App& app, int index, const Json& user, QWidget* parent) : QFrame(parent) {
  const QString name = QString("user_card_%1").arg(index);
  setObjectName(name);
  setStyleSheet(QString("QFrame#%1 { background-color: %2; border: 1px solid %3;"
                        " border-radius: 8px; }")
                    .arg(name, style::CARD, style::BORDER));
  const bool collapsed = flag_member(user, "collapsed");
  setProperty("collapsed", collapsed);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, collapsed ? 8 : 10);
  layout->setSpacing(8);
  layout->addWidget(header(app, index, user, collapsed));
  if (collapsed) return;
  layout->addWidget(account_row(app, index, user));
  layout->addWidget(folders_header(app, index));
  layout->addWidget(folder_box(app, index, user));
}

}  // namespace panel
