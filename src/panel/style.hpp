#pragma once
// The shared look of every screen: the dark palette and small widget factories, so
// each screen states only its texts, sizes and colours.
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

namespace panel::style {

inline constexpr const char* DEEP = "#0f172a";       // footer, inner boxes
inline constexpr const char* CARD = "#1e293b";       // cards and content boxes
inline constexpr const char* BORDER = "#334155";     // card borders, quiet buttons
inline constexpr const char* SECONDARY = "#475569";  // secondary buttons
inline constexpr const char* PRIMARY = "#2563eb";    // primary buttons
inline constexpr const char* PRIMARY_HOVER = "#1d4ed8";
inline constexpr const char* ACCENT = "#60a5fa";  // links, addresses
inline constexpr const char* SUCCESS = "#10b981";
inline constexpr const char* SUCCESS_HOVER = "#059669";
inline constexpr const char* DANGER = "#ef4444";
inline constexpr const char* DANGER_HOVER = "#b91c1c";
inline constexpr const char* ATTENTION = "#f59e0b";
inline constexpr const char* HEADING = "#f8fafc";
inline constexpr const char* BODY = "#cbd5e1";
inline constexpr const char* MUTED = "#94a3b8";
inline constexpr const char* FAINT = "#64748b";
inline constexpr const char* ON_COLOUR = "#ffffff";
// Behind the screens: darker than the cards, lighter than the footer strip.
inline constexpr const char* WINDOW = "#151d2e";
inline constexpr const char* BLUE = "#3b82f6";  // progress, the wizard card's edge

// Fusion with the dark palette and the blue accent.
void apply_dark_appearance(QApplication& app);

// A label of plain text (never rich text: some show outside data).
QLabel* label(const QString& text, int pixel_size, bool bold, const char* colour,
              const QString& object_name = {});

// A flat button with its fill, hover fill and white text; height 0 leaves it natural.
QPushButton* button(const QString& text, const char* fill, const char* hover, int pixel_size,
                    bool bold, int height, const QString& object_name);

// Gives a button new colours; disabled, every button reads muted on the border fill.
void set_button_colours(QPushButton* button, const char* fill, const char* hover,
                        const char* text = ON_COLOUR);

// Narrow side padding, for buttons of a fixed width that must show their whole text.
void make_compact(QPushButton* button);

// A check box whose indicator shows on every fill of the panel.
QCheckBox* check_box(const QString& text, const QString& object_name);

// Slim scroll bars in the panel's colours for a scroll area.
void style_scroll_bars(QWidget* area);

// A small pill of text on its own fill, as the cards' and the wizard's badges.
QLabel* badge(const QString& text, int pixel_size, const char* colour, const char* fill,
              const QString& object_name);

// A text field on the deep fill, with the blue edge while it has the focus.
QLineEdit* entry(const QString& object_name, int pixel_size = 13, bool bold = false);

// A frame with a fill, an optional border and rounded corners.
QFrame* box(const QString& object_name, const char* fill, const char* border = nullptr,
            int border_width = 1, int radius = 8);
// The same look for a frame made elsewhere (a widget class of its own).
void make_box(QFrame* frame, const QString& object_name, const char* fill, const char* border,
              int border_width, int radius);

// Takes every child widget out of parent now and deletes it once back in the event
// loop, since the button whose click asked for the redraw may be among them.
void discard_children(QWidget* parent);

}  // namespace panel::style
