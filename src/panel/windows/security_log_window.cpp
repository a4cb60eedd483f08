/*
 * Shows the access log as a scrolling list of cards, with buttons to export it to CSV and to
 * delete the file. The constructor reads the records once, and cards are then built in batches as
 * the view nears the end of those already there. Each new card goes through fetch_loc, which fills
 * its place line at once from fixed rules or the shared cache, or leaves it loading and asks the
 * cache. The answer comes back through located, which updates the waiting lines for that address.
 * Labels and the window are held by QPointer, because either can be gone before an answer arrives.
 */
#include "panel/windows/security_log_window.hpp"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <memory>
#include <system_error>

#include "net/geolocation.hpp"
#include "panel/dialogs.hpp"
#include "panel/style.hpp"
#include "panel/windows/location_cache.hpp"
#include "platform/files.hpp"

namespace panel {
namespace {

constexpr int BUTTON_WIDTH = 120;
constexpr int BUTTON_HEIGHT = 32;
constexpr int AGENT_WRAP_PIXELS = 600;
constexpr const char* LINE_COLOUR = "#e2e8f0";
constexpr const char* LOADING = "Ubicación: Cargando...";
constexpr const char* FAILED = "Ubicación: Error al localizar";

// Outside text as one card line shows it: at most MAX_SHOWN_CHARS, and control and
// format characters and line separators (line breaks, bidirectional overrides) as
// visible marks, so no record can grow a card without bound or make its text read in
// another order.
QString shown(const std::string& utf8) {
  // Four bytes at most per character, so this holds more than the characters kept.
  const std::size_t bytes = std::min<std::size_t>(utf8.size(), MAX_SHOWN_CHARS * 4 + 4);
  // The byte limit may split the last character, but that damaged end lies beyond the characters
  // kept and is truncated below.
  QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(bytes));
  bool cut = bytes < utf8.size();
  if (text.size() > MAX_SHOWN_CHARS) {
    text.truncate(MAX_SHOWN_CHARS);
    // The limit counts UTF-16 units, so it can fall between the halves of a surrogate pair. The
    // lone first half is dropped, leaving one unit fewer.
    if (text.back().isHighSurrogate()) text.chop(1);
    cut = true;
  }
  for (QChar& c : text) {
    const auto category = c.category();
    if (category == QChar::Other_Control || category == QChar::Other_Format ||
        category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
      c = QChar::ReplacementCharacter;
  }
  // The ellipsis is added after the limit is applied, so a shortened text can be one unit longer
  // than MAX_SHOWN_CHARS.
  if (cut) text += QChar(0x2026);
  return text;
}

// Only an absent value gets the substitute; a present but empty text stays empty.
QString shown(const std::optional<std::string>& value, const QString& missing) {
  return value ? shown(*value) : missing;
}

// A wrapping label that asks for one line's width: on its own a wrapping label asks
// for about twenty characters, which breaks even a short date in two.
class OneLineFirst : public QLabel {
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override {
    const QMargins margins = contentsMargins();
    const int one_line = fontMetrics().horizontalAdvance(text()) + margins.left() +
                         margins.right() + 2 * margin() + 1;
    // A text 180 pixels wide without margins asks for 181, while a longer one asks for no more
    // than the label's maximum width and wraps there.
    const int width = std::min(one_line, maximumWidth());
    return {width, heightForWidth(width)};
  }
  // The layout asks with the cell's width, the text wraps at the label's own.
  int heightForWidth(int width) const override {
    // For a label limited to 600 in a cell of 800, the height is worked out at 600. At 800 the
    // text would seem to need fewer lines and its end would be cut off.
    return QLabel::heightForWidth(std::min(width, maximumWidth()));
  }
};

// Wrapping breaks only between words; a long run without spaces gets invisible break
// points so it wraps too instead of running off the card.
QString breakable(QString text) {
  constexpr int RUN = 24;
  int run = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].isSpace()) {
      // A run of 50 letters gets break points after the 24th and the 48th. When the limit falls on
      // the second half of a surrogate pair, the break waits for the next character so the pair
      // stays whole.
      run = 0;
    } else if (++run > RUN && !text[i].isLowSurrogate()) {
      text.insert(i, QChar(0x200B));
      // Steps over the inserted mark; the character after it is already counted as the first of
      // the new run.
      ++i;
      run = 1;
    }
  }
  return text;
}

// A line of a card: it wraps instead of widening the card, whatever its text.
QLabel* card_line(const QString& text, int pixel_size, bool bold, const char* colour,
                  const QString& name) {
  // The look is the shared label's, taken over as it stands.
  const std::unique_ptr<QLabel> model(style::label(text, pixel_size, bold, colour, name));
  QLabel* line = new OneLineFirst(breakable(text));
  line->setTextFormat(model->textFormat());
  line->setFont(model->font());
  line->setStyleSheet(model->styleSheet());
  line->setObjectName(model->objectName());
  line->setWordWrap(true);
  return line;
}

// The shared button with room for its text in the narrow width the row gives it.
QPushButton* row_button(const QString& text, const char* fill, const char* hover,
                        const QString& name) {
  QPushButton* button = style::button(text, fill, hover, 13, false, BUTTON_HEIGHT, name);
  // Appended to the shared style sheet, so the colours set there remain.
  button->setStyleSheet(button->styleSheet() + "QPushButton { padding: 0 4px; }");
  button->setFixedWidth(BUTTON_WIDTH);
  return button;
}

// Error texts come from the system, so never markup.
dialogs::BoxOptions box_options(const QString& name) {
  return {.object_name = name, .plain_text = true, .spanish_yes = true};
}

// Compares the whole text. Addresses matched here or by is_home_network get a fixed line, without
// the cache or a request.
bool is_self(const std::string& ip) {
  return ip == "127.0.0.1" || ip == "localhost" || ip == "0.0.0.0";
}

bool is_home_network(const std::string& ip) {
  return ip.starts_with("192.168.") || ip.starts_with("10.");
}

}  // namespace

SecurityLogWindow::SecurityLogWindow(std::filesystem::path log_file,
                                     std::shared_ptr<LocationCache> cache, QWidget* parent)
    : QDialog(parent), log_file_(std::move(log_file)), cache_(std::move(cache)) {
  setObjectName("security_log_window");
  setWindowTitle(LOG_WINDOW_TITLE);
  resize(LOG_WINDOW_WIDTH, LOG_WINDOW_HEIGHT);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 15, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(
      style::label("Historial de Accesos (Últimos 30 días)", 20, true, style::HEADING, "log_title"),
      0, Qt::AlignHCenter);
  layout->addSpacing(15);

  card_area_ = new QScrollArea;
  card_area_->setObjectName("card_area");
  card_area_->setFrameShape(QFrame::NoFrame);
  card_area_->setWidgetResizable(true);
  card_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* card_list = new QWidget;
  card_list->setObjectName("card_list");
  card_layout_ = new QVBoxLayout(card_list);
  card_layout_->setContentsMargins(5, 5, 5, 5);
  card_layout_->setSpacing(10);
  // This stretch stays the last item and holds the cards at the top; build_cards inserts in front
  // of it.
  card_layout_->addStretch(1);
  card_area_->setWidget(card_list);
  auto* area_margins = new QVBoxLayout;
  area_margins->setContentsMargins(20, 5, 20, 5);
  area_margins->addWidget(card_area_);
  layout->addLayout(area_margins, 1);

  // Read once, so accesses logged while the window is open do not appear in it.
  records_ = read_log_records(log_file_);
  if (records_.empty()) {
    QLabel* empty =
        style::label("No hay registros de acceso todavía.", 14, false, style::MUTED, "empty_label");
    empty->setContentsMargins(0, 20, 0, 20);
    card_layout_->insertWidget(0, empty, 0, Qt::AlignHCenter);
    // Leaves before the buttons and the scroll connections are made. A later resize is harmless,
    // as build_more_if_near_end stops when no records remain to be built.
    return;
  }

  auto* row = new QFrame;
  row->setObjectName("button_row");
  row->setStyleSheet("QFrame#button_row { background: transparent; border: none; }");
  auto* row_layout = new QHBoxLayout(row);
  row_layout->setContentsMargins(20, 10, 20, 10);
  row_layout->setSpacing(0);
  QPushButton* export_button =
      row_button("Exportar a CSV", style::PRIMARY, style::PRIMARY_HOVER, "export_button");
  QPushButton* clear_button =
      row_button("Borrar Historial", style::DANGER, style::DANGER_HOVER, "clear_button");
  row_layout->addWidget(export_button);
  row_layout->addSpacing(10);
  row_layout->addStretch(1);
  row_layout->addWidget(clear_button);
  layout->addWidget(row);
  // Exports the whole list in memory, including records whose cards are not built yet.
  connect(export_button, &QPushButton::clicked, this, [this] { export_logs(records_); });
  connect(clear_button, &QPushButton::clicked, this, [this] { clear_logs(card_area_); });

  QScrollBar* bar = card_area_->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, [this] { build_more_if_near_end(); });
  // The range grows once a new batch is laid out, so batches follow each other until the cards
  // reach well past the visible part, even if nobody scrolls.
  connect(bar, &QScrollBar::rangeChanged, this, [this] { build_more_if_near_end(); });
  build_cards(CARDS_PER_BATCH);
}

void SecurityLogWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // A taller window may show the end of what is built before anything scrolls.
  QTimer::singleShot(0, this, [this] { build_more_if_near_end(); });
}

void SecurityLogWindow::build_more_if_near_end() {
  if (cleared_ || built_ >= records_.size()) return;
  const QScrollBar* bar = card_area_->verticalScrollBar();
  // With a view 500 high and a maximum of 2000, position 1400 leaves 600 and builds nothing, while
  // 1500 leaves 500 and builds the next batch.
  if (bar->maximum() - bar->value() > card_area_->viewport()->height()) return;
  build_cards(CARDS_PER_BATCH);
}

void SecurityLogWindow::build_cards(std::size_t count) {
  // built_ is the index of the next record without a card; the minimum keeps a last, shorter batch
  // inside the list.
  const std::size_t end = std::min(records_.size(), built_ + count);
  for (; built_ < end; ++built_) {
    const LogRecord& record = records_[built_];
    QFrame* card = make_card(record);
    card_layout_->insertWidget(card_layout_->count() - 1, card);
    // The line is found by the object name make_card gives it, so both names must change together.
    // A record without an ip passes a word that is no address and ends as FAILED.
    fetch_loc(record.ip.value_or("Desconocida"), card->findChild<QLabel*>("card_location"));
  }
}

QFrame* SecurityLogWindow::make_card(const LogRecord& record) {
  QFrame* card = style::box("log_card", style::CARD, nullptr, 1, 8);
  auto* grid = new QGridLayout(card);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(0);
  // The outcome's column takes the spare width, which lets its right alignment reach the card's
  // edge.
  grid->setColumnStretch(1, 1);

  const QString when = shown(record.timestamp, "") + "  |  IP: " + shown(record.ip, "Desconocida");
  grid->addWidget(card_line(when, 13, true, style::HEADING, "card_when"), 0, 0);
  const std::string outcome = record.outcome.value_or("");
  // Any text containing this exact word counts as a success; everything else, an absent outcome
  // included, takes the danger colour.
  const bool success = outcome.find("Exitoso") != std::string::npos;
  QLabel* outcome_line =
      card_line(shown(outcome), 13, true, success ? style::SUCCESS : style::DANGER, "card_outcome");
  outcome_line->setAlignment(Qt::AlignRight | Qt::AlignTop);
  grid->addWidget(outcome_line, 0, 1);

  QLabel* client = card_line("S.Operativo: " + shown(record.os, "Desconocido") +
                                 "  |  Navegador: " + shown(record.browser, "Desconocido") +
                                 "  |  Idioma: " + shown(record.language, "Desconocido"),
                             12, true, LINE_COLOUR, "card_client");
  client->setContentsMargins(0, 0, 0, 2);
  grid->addWidget(client, 1, 0, 1, 2);

  QLabel* agent = card_line("Firma cruda: " + shown(record.raw_agent, "Desconocido"), 10, false,
                            style::FAINT, "card_agent");
  QFont italic = agent->font();
  italic.setItalic(true);
  agent->setFont(italic);
  // OneLineFirst reads this maximum for both its width and its height.
  agent->setMaximumWidth(AGENT_WRAP_PIXELS);
  agent->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  agent->setContentsMargins(0, 0, 0, 5);
  grid->addWidget(agent, 2, 0, 1, 2);

  grid->addWidget(card_line(LOADING, 12, false, style::BODY, "card_location"), 3, 0, 1, 2);
  return card;
}

// The order goes from cheapest to dearest: fixed local answers, the cache, known failures, and
// only then a request.
void SecurityLogWindow::fetch_loc(const std::string& ip, QLabel* line) {
  if (is_self(ip)) {
    line->setText("Ubicación: Red Local (Tú mismo)");
    return;
  }
  if (is_home_network(ip)) {
    line->setText("Ubicación: Red Local (WiFi de casa)");
    return;
  }
  if (const auto place = cache_->find(ip)) {
    // setText bypasses card_line, so the break points have to be added again here.
    line->setText(breakable("Ubicación: " + shown(*place)));
    return;
  }
  // The file can be edited by hand: only an address text ever goes into a request.
  if (failed_.contains(ip) || !net::is_ip_address(ip)) {
    line->setText(FAILED);
    return;
  }
  // One entry per address gathers all its lines, and only the first one asks. The entry must exist
  // before locate is called, because locate can answer at once if the place was stored in the
  // meantime, and located would then find no line to fill.
  auto [entry, first] = waiting_.try_emplace(ip);
  entry->second.emplace_back(line);
  if (!first) return;
  // The cache is shared and may outlive this window, so the callback checks that the window still
  // exists.
  cache_->locate(ip, [window = QPointer(this), ip](const std::optional<std::string>& place) {
    if (window) window->located(ip, place);
  });
}

void SecurityLogWindow::located(const std::string& ip, const std::optional<std::string>& place) {
  const auto entry = waiting_.find(ip);
  if (entry == waiting_.end()) return;
  const QString text = place ? breakable("Ubicación: " + shown(*place)) : QString(FAILED);
  for (const QPointer<QLabel>& line : entry->second)
    if (line) line->setText(text);
  // Later cards with this address show the failure without asking again. The set belongs to this
  // window, so a new one tries afresh.
  if (!place) failed_.insert(ip);
  waiting_.erase(entry);
}

void SecurityLogWindow::export_logs(const std::vector<LogRecord>& records) {
  QFileDialog dialog(this, "Guardar Registro");
  dialog.setObjectName("export_dialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter("CSV Files (*.csv)");
  // A name typed without an extension gets one: "accesos" is saved as "accesos.csv".
  dialog.setDefaultSuffix("csv");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  // Going through UTF-16 keeps accented letters in the path whatever the system's narrow encoding.
  const std::filesystem::path target(dialog.selectedFiles().front().toStdU16String());

  std::error_code ec;
  if (platform::write_file_atomic(target, csv_text(records), ec)) {
    dialogs::show_info(this, "Éxito", "Registros exportados correctamente.",
                       box_options("export_done_box"));
  } else {
    dialogs::show_error(this, "Error",
                        "No se pudo exportar: " + QString::fromStdString(ec.message()),
                        box_options("export_failed_box"));
  }
}

void SecurityLogWindow::clear_logs(QWidget* card_area) {
  if (!dialogs::ask_yes_no(this, "Borrar Historial",
                           "¿Estás seguro de que deseas borrar todo el registro de seguridad?",
                           box_options("clear_question_box"))) {
    return;
  }
  std::error_code ec;
  std::filesystem::remove(log_file_, ec);  // false without an error when it is already gone
  // On failure the cards stay, since the file they come from may still be there.
  if (ec) {
    dialogs::show_error(this, "Error", "No se pudo borrar: " + QString::fromStdString(ec.message()),
                        box_options("clear_failed_box"));
    return;
  }
  // Set before the cards go: removing them changes the scroll range, which would otherwise make
  // build_more_if_near_end add cards again.
  cleared_ = true;
  auto* area = qobject_cast<QScrollArea*>(card_area);
  // Accepts the scroll area, whose inner widget holds the cards, or a plain widget holding them
  // directly.
  QWidget* list = area != nullptr ? area->widget() : card_area;
  style::discard_children(list);
  QLabel* done = style::label("Historial borrado.", 14, false, style::MUTED, "cleared_label");
  done->setContentsMargins(0, 20, 0, 20);
  if (auto* list_layout = qobject_cast<QVBoxLayout*>(list->layout())) {
    list_layout->insertWidget(0, done, 0, Qt::AlignHCenter);
  } else {
    done->setParent(list);
    // A child added to a parent already on screen stays hidden until it is shown explicitly.
    done->show();
  }
}

}  // namespace panel
