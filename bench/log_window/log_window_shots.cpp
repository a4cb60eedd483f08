// Draws the security log window to PNG files, to look at it:
//   QT_QPA_PLATFORM=offscreen log_window_shots <folder>
// Not a test: it checks nothing, it only draws.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <iostream>
#include <nlohmann/json.hpp>

#include "log_fixture.hpp"
#include "panel/app.hpp"
#include "panel/security_logs.hpp"
#include "panel/style.hpp"
#include "panel/windows/security_log_window.hpp"

namespace {

// Picks the first visible log window among the app's children, so the caller must close the
// previous one before asking for another. Gives null when none is visible.
panel::SecurityLogWindow* open_window(panel::App& app) {
  QApplication::processEvents();  // a window closed before is deleted by now
  app.show_security_logs();
  for (auto* window : app.findChildren<panel::SecurityLogWindow*>())
    if (window->isVisible()) return window;
  return nullptr;
}

void save(QWidget& widget, const QString& file) {
  // Showing, resizing and scrolling post further events, which may post more; one round could
  // leave the layout half settled in the picture.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  if (!widget.grab().save(file)) std::cerr << "cannot write " << file.toStdString() << "\n";
}

// Leaves out session_id and activity, which the fixture's own records carry, so the cards are also
// drawn from records without them.
nlohmann::ordered_json record(const char* when, const char* ip, const char* outcome, const char* os,
                              const char* browser, const char* language, const std::string& agent) {
  // Each inner pair starts with a string, so the JSON library builds an object here, not an array
  // of arrays.
  return {{"timestamp", when}, {"ip", ip},           {"outcome", outcome},
          {"os", os},          {"browser", browser}, {"language", language},
          {"raw_agent", agent}};
}

}  // namespace

// Exit codes: 2 without a folder, 1 when the panel reads another log, otherwise 0, even if a
// picture could not be written.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 2) {
    std::cerr << "usage: log_window_shots <folder>\n";
    return 2;
  }
  const QString folder = argv[1];
  panel::style::apply_dark_appearance(application);

  log_bench::LogFixture fixture;
  panel::App app(fixture.options());
  app.show();
  // Has to come before any window opens: the run later presses the clear button, which must act on
  // the fixture's log and no other.
  if (panel::security_log_file(app) != fixture.log_file()) {
    std::cerr << "the panel looks for the log elsewhere: " << panel::security_log_file(app) << "\n";
    return 1;
  }

  {
    // Nothing has been written yet, so this is the window with no log file at all.
    panel::SecurityLogWindow* window = open_window(app);
    save(*window, folder + "/log_empty.png");
    window->close();
  }

  std::string long_agent;
  // Twelve copies of 118 characters make 1416, with spaces where a line can wrap; the 5000 letters
  // further down have none.
  for (int i = 0; i < 12; ++i)
    long_agent +=
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
        "Gecko) Chrome/124.0 Safari/537.36 Edg/124.0 ";
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  records.push_back(
      record("2026-03-28 21:14:03", "127.0.0.1", "Acceso Exitoso", "Linux", "Firefox", "es-ES",
             "Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0"));
  records.push_back(record("2026-03-28 20:01:55", "203.0.113.7", "Credenciales Incorrectas",
                           "Windows", "Edge", "es", long_agent));
  // Markup in the agent text shows in the picture whether a card prints it literally or renders
  // it.
  records.push_back(record("2026-03-28 20:01:50", "192.168.1.20",
                           "Cuenta BLOQUEADA (Múltiples fallos)", "Android", "Chrome", "es-ES",
                           "<b>negrita</b> <img src=x onerror=alert(1)>"));
  records.push_back(record("2026-03-28 19:40:12", "10.0.0.7", "Intento BLOQUEADO", "iOS", "Safari",
                           "es-MX", std::string(5000, 'A')));
  // Built in place because record() fills in all seven keys: this one has no outcome, system or
  // raw_agent, and its ip does not parse as an address.
  records.push_back(
      {{"timestamp", "2026-03-27 08:00:00"}, {"ip", "not-an-address"}, {"user_agent", "curl/8.5"}});
  fixture.write_text(records.dump(4, ' ', true));
  panel::SecurityLogWindow* window = open_window(app);
  save(*window, folder + "/log_cards.png");
  auto* area = window->findChild<QScrollArea*>("card_area");
  // The maximum is known only once the cards are laid out, which the event rounds of the save
  // above have seen to.
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  save(*window, folder + "/log_cards_end.png");
  window->resize(900, 700);
  save(*window, folder + "/log_cards_wide.png");
  window->resize(panel::LOG_WINDOW_WIDTH, panel::LOG_WINDOW_HEIGHT);

  // The question drawn and answered yes, then the cleared window.
  QTimer answer;
  // The click below does not return while a modal question is open, so the answer has to come from
  // a timer running inside the question's own event loop. Ticks before the box is active find null
  // and wait for the next one.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    save(*box, folder + "/log_clear_question.png");
    box->done(QMessageBox::Yes);
  });
  answer.start(50);
  window->findChild<QPushButton*>("clear_button")->click();
  answer.stop();
  save(*window, folder + "/log_cleared.png");
  window->close();

  // Replaces the cleared log while no log window is open.
  fixture.write_records(10000);
  window = open_window(app);
  save(*window, folder + "/log_10000.png");
  std::cout << "cards built for 10000 records: " << window->cards_built() << "\n";
  window->close();
  return 0;
}
