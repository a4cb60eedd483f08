// How long the security log window takes to open on a large log, and the memory the
// panel needs for it:
//   QT_QPA_PLATFORM=offscreen log_window_bench            10,000 and 50,000 records
//   QT_QPA_PLATFORM=offscreen log_window_bench 20000 ...  those counts
// Each count runs in a process of its own, so its peak memory is its own.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "log_fixture.hpp"
#include "panel/app.hpp"
#include "panel/security_logs.hpp"
#include "panel/style.hpp"
#include "panel/windows/security_log_window.hpp"

namespace {

constexpr int OPENINGS = 5;

// Notes the first paint of a log window, wherever it comes from.
class PaintWatch : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() == QEvent::Paint && qobject_cast<panel::SecurityLogWindow*>(target))
      painted = true;
    return false;
  }
};

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

int measure(QApplication& application, std::size_t count) {
  log_bench::LogFixture fixture;
  panel::App app(fixture.options());
  app.show();
  QApplication::processEvents();
  if (panel::security_log_file(app) != fixture.log_file()) {
    std::cerr << "the panel reads another log: " << panel::security_log_file(app) << "\n";
    return 1;
  }
  fixture.write_records(count);
  const auto file_bytes = std::filesystem::file_size(fixture.log_file());
  const long before_kib = peak_rss_kib();

  PaintWatch watch;
  application.installEventFilter(&watch);
  std::vector<double> times_ms;
  std::size_t cards = 0;
  for (int run = 0; run < OPENINGS; ++run) {
    watch.painted = false;
    QElapsedTimer timer;
    timer.start();
    app.show_security_logs();
    while (!watch.painted) QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::processEvents();  // the rest of that paint
    times_ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    for (auto* window : app.findChildren<panel::SecurityLogWindow*>()) {
      if (!window->isVisible()) continue;
      cards = window->cards_built();
      window->close();
    }
    QApplication::processEvents();
  }
  application.removeEventFilter(&watch);

  std::vector<double> later(times_ms.begin() + 1, times_ms.end());
  std::sort(later.begin(), later.end());
  std::printf(
      "records %zu  file %.1f MB  open: first %.0f ms, median of next %d %.0f ms  "
      "cards built %zu  peak RSS %.1f MiB (%.1f MiB before opening)\n",
      count, static_cast<double>(file_bytes) / 1e6, times_ms.front(), OPENINGS - 1,
      later[later.size() / 2], cards, static_cast<double>(peak_rss_kib()) / 1024,
      static_cast<double>(before_kib) / 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  panel::style::apply_dark_appearance(application);
  const QStringList args = application.arguments().mid(1);
  if (args.size() == 2 && args[0] == "--one") return measure(application, args[1].toULongLong());

  const QStringList counts = args.isEmpty() ? QStringList{"10000", "50000"} : args;
  int status = 0;
  for (const QString& count : counts) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--one", count});
    child.waitForFinished(-1);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) status = 1;
  }
  return status;
}
