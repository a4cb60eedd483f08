#pragma once
// The strip along the bottom of the window: whether the panel is up to date, or the offer
// of a newer version with its button, and the version in use.
#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QString>

namespace panel {

class FooterBar : public QFrame {
  Q_OBJECT

 public:
  explicit FooterBar(const QString& version, QWidget* parent = nullptr);

  // The offer of `version` where "up to date" was, and its button (App connects it);
  // nullptr once the update area is gone.
  QPushButton* show_offer(const QString& version);
  // The button's states after a press; each does nothing without a button.
  void show_downloading(const QString& version);
  void show_download_failed();  // same action and colours: a press tries again
  // The button as the way to the installer, and the button itself for its new action.
  QPushButton* show_install_ready(const QString& version);

 private:
  QPointer<QFrame> update_frame_;
  QPointer<QPushButton> update_button_;  // from the offer on
};

}  // namespace panel
