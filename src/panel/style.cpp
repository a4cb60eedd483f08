/*
 * Gives the application its Fusion style, palette and font, then builds single widgets that carry
 * style sheets or palettes of their own on top. The factories return widgets without a parent, so
 * the caller has to place them in a layout or own them. A button's colours and padding live in
 * dynamic properties on the button itself, and its whole sheet is rebuilt from them whenever one
 * changes. Text sizes are in pixels throughout, and fonts start from the application font, which
 * is where the emoji fallbacks are added.
 */
#include "panel/style.hpp"

#include <QCheckBox>
#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QStringList>
#include <QStyleFactory>

#include "platform/emoji_fonts.hpp"

namespace panel::style {
namespace {

// A default QFont is a copy of the application font, family list included, so only size and weight
// differ here. The size must be above 0, since Qt refuses other pixel sizes.
QFont font_of(int pixel_size, bool bold) {
  QFont font;
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  return font;
}

// The emoji families to fall back on: the system's where it has them, else those of
// the fonts shipped in fonts/ beside the program (systems without Segoe UI Emoji).
QStringList emoji_fallbacks() {
  QStringList families;
  bool missing = false;
  for (const auto& family : platform::emoji_font_families()) {
    const QString name = QString::fromStdString(family);
    if (QFontDatabase::hasFamily(name)) {
      families << name;
    } else {
      missing = true;
    }
  }
  // One absent family is enough to load the shipped fonts. With two families wanted and one
  // installed, the list holds the installed one first, then the families of every shipped file
  // that loads.
  if (!missing) return families;
  const QDir shipped(QCoreApplication::applicationDirPath() + "/fonts");
  // Sorted by name, so the fallback order does not depend on the file system. A missing folder
  // gives an empty list and the loop does nothing.
  for (const QString& file : shipped.entryList({"*.ttf", "*.otf"}, QDir::Files, QDir::Name)) {
    // Registers the font for this process only. The id is -1 for a file Qt cannot load, which is
    // then skipped, and one file may bring several families.
    const int id = QFontDatabase::addApplicationFont(shipped.filePath(file));
    if (id >= 0) families << QFontDatabase::applicationFontFamilies(id);
  }
  return families;
}

}  // namespace

// Needs the QApplication to exist already, since the style, palette, font and font database all
// hang on it.
void apply_dark_appearance(QApplication& app) {
  app.setStyle(QStyleFactory::create("Fusion"));
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(WINDOW));
  palette.setColor(QPalette::WindowText, QColor(BODY));
  palette.setColor(QPalette::Base, QColor(DEEP));
  palette.setColor(QPalette::AlternateBase, QColor(CARD));
  palette.setColor(QPalette::Text, QColor(HEADING));
  palette.setColor(QPalette::PlaceholderText, QColor(FAINT));
  palette.setColor(QPalette::Button, QColor(BORDER));
  palette.setColor(QPalette::ButtonText, QColor(ON_COLOUR));
  palette.setColor(QPalette::BrightText, QColor(ON_COLOUR));
  palette.setColor(QPalette::Highlight, QColor(PRIMARY));
  palette.setColor(QPalette::HighlightedText, QColor(ON_COLOUR));
  palette.setColor(QPalette::Link, QColor(ACCENT));
  palette.setColor(QPalette::ToolTipBase, QColor(CARD));
  palette.setColor(QPalette::ToolTipText, QColor(HEADING));
  palette.setColor(QPalette::Light, QColor(SECONDARY));
  palette.setColor(QPalette::Mid, QColor(BORDER));
  palette.setColor(QPalette::Dark, QColor(DEEP));
  palette.setColor(QPalette::Shadow, QColor("#020617"));
  // setColor without a group writes the active, inactive and disabled colours alike, so these
  // disabled ones must come after the general ones above or they would be overwritten.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, QColor(MUTED));
  }
  palette.setColor(QPalette::Disabled, QPalette::Button, QColor(BORDER));
  app.setPalette(palette);
  // Every font the panel makes starts from the application's, so emoji fall back alike.
  const QStringList emoji = emoji_fallbacks();
  if (!emoji.empty()) {
    QFont font = app.font();
    // The present family stays first, so the emoji families are tried only for characters it
    // lacks.
    font.setFamilies(QStringList{font.family()} + emoji);
    app.setFont(font);
  }
}

QLabel* label(const QString& text, int pixel_size, bool bold, const char* colour,
              const QString& object_name) {
  auto* widget = new QLabel(text);
  widget->setTextFormat(Qt::PlainText);
  widget->setFont(font_of(pixel_size, bold));
  // Transparent, so the label shows the fill of the box it sits in.
  widget->setStyleSheet(QString("QLabel { color: %1; background: transparent; }").arg(colour));
  if (!object_name.isEmpty()) widget->setObjectName(object_name);
  return widget;
}

QPushButton* button(const QString& text, const char* fill, const char* hover, int pixel_size,
                    bool bold, int height, const QString& object_name) {
  auto* widget = new QPushButton(text);
  widget->setObjectName(object_name);
  widget->setFont(font_of(pixel_size, bold));
  widget->setCursor(Qt::PointingHandCursor);
  if (height > 0) widget->setFixedHeight(height);
  // Sets the sheet with the default text colour. The sheet names no font, so the one set above
  // stays in force.
  set_button_colours(widget, fill, hover);
  return widget;
}

namespace {

constexpr int BUTTON_PADDING = 14;
constexpr int COMPACT_PADDING = 3;

// Rebuilds the full sheet from the button's properties, because setStyleSheet replaces the old one
// whole. A colour property never set reads as an empty string, so set_button_colours has to run
// before make_compact.
void apply_button_sheet(QPushButton* button) {
  const QVariant padding = button->property("padding_x");
  // The first arg call fills %1 to %5 in one go, and the second fills the remaining %6. An unset
  // padding_x is an invalid QVariant and gives "padding: 0 14px"; a compact button gets "padding:
  // 0 3px".
  button->setStyleSheet(QString("QPushButton { background-color: %1; color: %3; border: none;"
                                " border-radius: 6px; padding: 0 %6px; }"
                                "QPushButton:hover { background-color: %2; }"
                                "QPushButton:disabled { background-color: %4; color: %5; }")
                            .arg(button->property("fill").toString(),
                                 button->property("hover").toString(),
                                 button->property("text_colour").toString(), BORDER, MUTED)
                            .arg(padding.isValid() ? padding.toInt() : BUTTON_PADDING));
}

}  // namespace

// Leaves padding_x alone, so a compact button that is recoloured keeps its 3 pixels. The text
// colour is written on each call, so leaving it out returns the button to ON_COLOUR.
void set_button_colours(QPushButton* button, const char* fill, const char* hover,
                        const char* text) {
  button->setProperty("fill", QString(fill));
  button->setProperty("hover", QString(hover));
  button->setProperty("text_colour", QString(text));
  apply_button_sheet(button);
}

// The counterpart of set_button_colours: it changes the padding and takes the colours back from
// the properties.
void make_compact(QPushButton* button) {
  button->setProperty("padding_x", COMPACT_PADDING);
  apply_button_sheet(button);
}

// Coloured through a palette of its own instead of a sheet, so Fusion goes on drawing the
// indicator and its tick.
QCheckBox* check_box(const QString& text, const QString& object_name) {
  auto* box = new QCheckBox(text);
  box->setObjectName(object_name);
  box->setCursor(Qt::PointingHandCursor);
  // The indicator's own fill, so an unticked box shows on the deep and card fills too.
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, QColor(SECONDARY));
  palette.setColor(QPalette::WindowText, QColor(BODY));
  box->setPalette(palette);
  return box;
}

// Appends to the area's sheet, so call it after the area's own sheet is set: a later setStyleSheet
// would drop the scroll bar rules. What is there already must be whole rules with selectors for
// the joined text to parse. The arg call binds to the new text alone and leaves the old untouched.
void style_scroll_bars(QWidget* area) {
  area->setStyleSheet(area->styleSheet() +
                      QString("QScrollBar:vertical { background: %1; width: 10px; margin: 0; }"
                              "QScrollBar::handle:vertical { background: %2; border-radius: 5px;"
                              " min-height: 30px; }"
                              "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical"
                              " { height: 0; }"
                              "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
                              " { background: none; }")
                          .arg(DEEP, SECONDARY));
}

QLabel* badge(const QString& text, int pixel_size, const char* colour, const char* fill,
              const QString& object_name) {
  QLabel* widget = label(text, pixel_size, true, colour, object_name);
  // Replaces the sheet that label() set, so the text colour is given again; the font, plain text
  // format and name are kept.
  widget->setStyleSheet(
      QString("QLabel { color: %1; background-color: %2; border-radius: 4px; padding: 3px 4px; }")
          .arg(colour, fill));
  // Holds the pill at its size hint, where a layout could otherwise stretch its fill across the
  // free space.
  widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return widget;
}

// The masking character matters only once the caller gives the field a password echo mode; by
// default the text is shown.
QLineEdit* entry(const QString& object_name, int pixel_size, bool bold) {
  auto* field = new QLineEdit;
  field->setObjectName(object_name);
  field->setFont(font_of(pixel_size, bold));
  field->setFixedHeight(34);
  // Masked fields show "*" for every character, whatever the style's own choice.
  field->setStyleSheet(QString("QLineEdit { background-color: %1; color: %2; border: 1px solid %3;"
                               " border-radius: 6px; padding: 0 8px;"
                               " lineedit-password-character: 42; }"
                               "QLineEdit:focus { border-color: %4; }")
                           .arg(DEEP, HEADING, BORDER, BLUE));
  return field;
}

// The object name doubles as the sheet's selector, so renaming the frame afterwards loses the
// look. A null border gives "border: none;" and border_width is ignored; a width of 1 with BORDER
// gives "border: 1px solid #334155;".
void make_box(QFrame* frame, const QString& object_name, const char* fill, const char* border,
              int border_width, int radius) {
  frame->setObjectName(object_name);
  const QString edge = border != nullptr
                           ? QString("border: %1px solid %2;").arg(border_width).arg(border)
                           : QString("border: none;");
  // By name, so boxes and labels inside keep their own look.
  frame->setStyleSheet(QString("QFrame#%1 { background-color: %2; %3 border-radius: %4px; }")
                           .arg(object_name, fill, edge)
                           .arg(radius));
}

QFrame* box(const QString& object_name, const char* fill, const char* border, int border_width,
            int radius) {
  auto* frame = new QFrame;
  make_box(frame, object_name, fill, border, border_width, radius);
  return frame;
}

// Works on the list findChildren returned, so unparenting inside the loop does not disturb it. A
// layout is not a widget, so the parent's own layout stays.
void discard_children(QWidget* parent) {
  for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    child->hide();
    // Hidden first, since a widget without a parent counts as a window. From here on, searches by
    // name under parent no longer find the old child, even though it is not deleted yet.
    child->setParent(nullptr);
    child->deleteLater();
  }
}

}  // namespace panel::style
