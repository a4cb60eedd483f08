#pragma once
// One web account in the advanced panel's users list: its name and password, and the
// folders it may reach with their upload permission. Every edit goes through App, which
// stores and saves it.
#include <QFrame>
#include <nlohmann/json.hpp>

namespace panel {

class App;

class UserCard : public QFrame {
  Q_OBJECT

 public:
  // index: the entry's position in the settings' users, as every control addresses it.
  UserCard(App& app, int index, const nlohmann::ordered_json& user, QWidget* parent = nullptr);
};

}  // namespace panel
