/*
 * Runs the bottom strip and takes its update button through the stages of an update. The
 * constructor shows a status label in update_frame_; show_offer swaps it for the offer and creates
 * the button, and the later methods only alter that button, so before an offer they have no
 * effect. Texts and colours change here, but the work behind a press belongs to whoever connects
 * the returned button.
 */
#include "panel/screens/footer_bar.hpp"

#include <QHBoxLayout>
#include <QLayoutItem>

#include "panel/style.hpp"

namespace panel {
namespace {

constexpr const char* OFFER_COLOUR = "#38bdf8";
constexpr const char* UPDATE_FILL = "#0284c7";
constexpr const char* UPDATE_HOVER = "#0369a1";
constexpr int UPDATE_HEIGHT = 20;

// The footer strip is 28 high: the button keeps small corners and padding to fit it.
void colour_update_button(QPushButton* button, const char* fill, const char* hover) {
  // The call replaces the button's whole sheet, so the disabled colours are passed each time along
  // with the fill and hover that vary.
  button->setStyleSheet(QString("QPushButton { background-color: %1; color: %3; border: none;"
                                " border-radius: 4px; padding: 0 10px; }"
                                "QPushButton:hover { background-color: %2; }"
                                "QPushButton:disabled { background-color: %4; color: %5; }")
                            .arg(fill, hover, style::ON_COLOUR, style::BORDER, style::MUTED));
}

// Taking index 0 repeatedly works because the remaining items move up. Hiding and unparenting
// remove a widget from view at once, while deleteLater lets it finish an event it may still be
// handling. Spacings have no widget and go with their item.
void empty_layout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
}

}  // namespace

FooterBar::FooterBar(const QString& version, QWidget* parent) : QFrame(parent) {
  style::make_box(this, "footer_bar", style::DEEP, nullptr, 0, 0);
  setFixedHeight(28);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(15, 0, 15, 0);
  update_frame_ = new QFrame;
  update_frame_->setObjectName("update_frame");
  auto* update_layout = new QHBoxLayout(update_frame_);
  update_layout->setContentsMargins(0, 0, 0, 0);
  update_layout->addWidget(
      style::label("✓ Sistema actualizado", 11, false, style::MUTED, "lbl_status_info"));
  layout->addWidget(update_frame_);
  layout->addStretch(1);
  layout->addWidget(style::label("Versión v" + version, 11, true, style::FAINT, "lbl_version"));
}

// Can be called again for another version. The earlier label, gap and button are thrown out and a
// new button is made, so connections to the earlier one do not carry over and the returned one has
// to be connected.
QPushButton* FooterBar::show_offer(const QString& version) {
  if (!update_frame_) return nullptr;
  empty_layout(update_frame_->layout());
  auto* offer = style::label("🔔 ¡Nueva versión disponible (v" + version + ")!", 11, true,
                             OFFER_COLOUR, "lbl_update_offer");
  offer->setFixedHeight(UPDATE_HEIGHT);
  update_frame_->layout()->addWidget(offer);
  static_cast<QHBoxLayout*>(update_frame_->layout())->addSpacing(8);
  update_button_ = style::button("Descargar e Instalar v" + version, UPDATE_FILL, UPDATE_HOVER, 11,
                                 true, UPDATE_HEIGHT, "btn_update");
  colour_update_button(update_button_, UPDATE_FILL, UPDATE_HOVER);
  update_frame_->layout()->addWidget(update_button_);
  return update_button_;
}

void FooterBar::show_downloading(const QString& version) {
  if (!update_button_) return;
  update_button_->setText("⏳ Descargando v" + version + "...");
  // Blocks a second press during the download. show_download_failed and show_install_ready enable
  // the button again.
  update_button_->setEnabled(false);
}

void FooterBar::show_download_failed() {
  if (!update_button_) return;
  update_button_->setText("⚠️ Error al descargar. Reintentar");
  update_button_->setEnabled(true);
}

// Returns the same object show_offer created, with the connections made to it still in place. The
// caller has to drop the old one before adding the new, or a single press would trigger both.
QPushButton* FooterBar::show_install_ready(const QString& version) {
  if (!update_button_) return nullptr;
  update_button_->setText("🚀 Instalar v" + version);
  colour_update_button(update_button_, style::SUCCESS, style::SUCCESS_HOVER);
  update_button_->setEnabled(true);
  return update_button_;
}

}  // namespace panel
