/*
 * Writes a security log of made-up records, opens the panel's window on it and turns what the
 * window shows into plain strings and colours. A test writes the log first, then opens the window,
 * reads its cards and closes it again. The readers find widgets by object name (card_list,
 * log_card, card_location) and never look at the file, so they report what a user would see.
 */
#pragma once
// Opening the security log window in tests and reading its cards back.
#include <QApplication>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "panel/app.hpp"
#include "panel/security_logs.hpp"
#include "panel/windows/security_log_window.hpp"

namespace panel_test {

inline const QString FAILED = "Ubicación: Error al localizar";
inline const QString SELF = "Ubicación: Red Local (Tú mismo)";
inline const QString HOME = "Ubicación: Red Local (WiFi de casa)";
inline const QString LOADING = "Ubicación: Cargando...";

inline nlohmann::ordered_json record(
    const std::string& ip, const std::string& outcome = "Acceso Exitoso",
    const std::string& agent = "Mozilla/5.0 (X11; Linux x86_64) Firefox/125.0") {
  return {{"timestamp", "2026-03-28 10:00:00"},
          {"ip", ip},
          {"outcome", outcome},
          {"os", "Linux"},
          {"browser", "Firefox"},
          {"language", "es-ES"},
          {"raw_agent", agent},
          {"session_id", nullptr},
          {"activity", nlohmann::ordered_json::array()}};
}

inline nlohmann::ordered_json records_from(std::initializer_list<std::string> ips) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& ip : ips) list.push_back(record(ip));
  return list;
}

inline void write_log(const panel::App& app, const nlohmann::ordered_json& records) {
  std::ofstream(panel::security_log_file(app), std::ios::binary) << records.dump(4, ' ', true);
}

inline panel::SecurityLogWindow* shown_window(panel::App& app) {
  // A window that is closed but not yet deleted is still a child of the app, hence the visibility
  // test.
  for (auto* window : app.findChildren<panel::SecurityLogWindow*>())
    if (window->isVisible()) return window;
  return nullptr;
}

inline panel::SecurityLogWindow* open_log(panel::App& app) {
  QApplication::processEvents();  // a window closed before is deleted by now
  app.show_security_logs();
  return shown_window(app);
}

inline void close_log(panel::SecurityLogWindow* window) {
  window->close();
  QApplication::processEvents();
}

// The text as read, without the invisible break points long runs get.
inline QString plain(const QLabel* label) {
  return label == nullptr ? QString("<none>") : label->text().remove(QChar(0x200B));
}

// The cards in the order they stand in the window.
inline QList<QFrame*> cards(panel::SecurityLogWindow* window) {
  QList<QFrame*> found;
  QLayout* layout = window->findChild<QWidget*>("card_list")->layout();
  for (int i = 0; i < layout->count(); ++i) {
    auto* card = qobject_cast<QFrame*>(layout->itemAt(i)->widget());
    if (card != nullptr && card->objectName() == "log_card") found.append(card);
  }
  return found;
}

inline QString line_of(QFrame* card, const char* name) {
  return plain(card->findChild<QLabel*>(name));
}

inline QStringList locations(panel::SecurityLogWindow* window) {
  QStringList lines;
  for (QFrame* card : cards(window)) lines.append(line_of(card, "card_location"));
  return lines;
}

inline QColor text_colour(QLabel* label) {
  // A style sheet's colour reaches the palette only when the widget is polished, which may not
  // have happened yet.
  label->ensurePolished();
  return label->palette().color(label->foregroundRole());
}

}  // namespace panel_test
