#pragma once
// One web account in the advanced panel's users list: its name and password, and the
// folders it may reach with their upload permission. The card only shows the entry and
// says what the owner did; App stores and saves every edit.
#include <QFrame>
#include <QString>
#include <nlohmann/json.hpp>

namespace panel {

class UserCard : public QFrame {
  Q_OBJECT

 public:
  // index: the entry's position in the settings' users, which names the card. Folders
  // are told by their positions in the entry's list.
  UserCard(int index, const nlohmann::ordered_json& user, QWidget* parent = nullptr);

 signals:
  void name_edited(const QString& name);
  void password_edited(const QString& password);
  void collapse_toggled();
  void remove_requested();
  void add_folder_requested();
  void folder_uploads_toggled(int folder_index, bool allowed);
  void folder_remove_requested(int folder_index);
};

}  // namespace panel
