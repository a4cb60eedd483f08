// Saves the footer in each of its update states as PNG, to look at them:
//   QT_QPA_PLATFORM=offscreen panel_footer_shots <folder>
// Not a test: it checks nothing, it only draws. The states are reached through the
// window's own operations; no worker and no server is involved.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <iostream>

#include "panel/app.hpp"
#include "panel/style.hpp"
#include "panel_sandbox.hpp"

namespace {

void save(panel::App& app, const QString& file) {
  QApplication::processEvents();
  QApplication::processEvents();
  // The footer and a strip of the screen above it, as the owner sees them together.
  const QRect footer = app.findChild<QWidget*>("footer_bar")->geometry();
  const QRect area(0, footer.top() - 40, app.width(), footer.height() + 40);
  if (!app.grab(area).save(file)) std::cerr << "cannot write " << file.toStdString() << "\n";
}

// Answers the box that the step opens, once it is up.
void answer_next_box(QMessageBox::StandardButton answer) {
  QTimer::singleShot(50, [answer] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      box->done(answer);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 2) {
    std::cerr << "usage: panel_footer_shots <folder>\n";
    return 2;
  }
  const QString folder = argv[1];
  panel::style::apply_dark_appearance(application);
  panel_test::PanelSandbox sandbox;
  sandbox.write_config(panel_test::SET_UP);
  panel::App app(sandbox.options());
  app.show();
  save(app, folder + "/footer_up_to_date.png");

  app.show_update_available("1.2.0", "");
  save(app, folder + "/footer_offer.png");

  // The press itself, without a worker: the button as the download starts.
  auto* button = app.findChild<QPushButton*>("btn_update");
  button->setText("⏳ Descargando v1.2.0...");
  button->setEnabled(false);
  save(app, folder + "/footer_downloading.png");

  answer_next_box(QMessageBox::Ok);
  app.on_update_download_failed();
  save(app, folder + "/footer_failed.png");

  answer_next_box(QMessageBox::No);
  app.on_update_downloaded((sandbox.temp_dir() / "Celvara_Instalador_v1.2.0.deb").string(),
                           "1.2.0");
  save(app, folder + "/footer_downloaded.png");
  return 0;
}
