#pragma once
// Finding and driving the widgets of a panel window by object name: those of the screen
// it shows (inside its main container), and those anywhere in the window (the footer).
#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QtTest>

#include "panel/app.hpp"

namespace panel_test {

// The frame that holds the screen shown.
inline QFrame* container(const panel::App& app) {
  return app.findChild<QFrame*>("main_container");
}

// The screen shown now; nullptr when none.
inline QWidget* screen(const panel::App& app) {
  QFrame* frame = container(app);
  if (frame == nullptr) return nullptr;
  const auto screens = frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  return screens.isEmpty() ? nullptr : screens.front();
}

template <class Widget>
Widget* find(const panel::App& app, const QString& name) {
  QFrame* frame = container(app);
  return frame != nullptr ? frame->findChild<Widget*>(name) : nullptr;
}

// Every widget of this type on the screen shown.
template <class Widget>
QList<Widget*> find_all(const panel::App& app) {
  QFrame* frame = container(app);
  return frame != nullptr ? frame->findChildren<Widget*>() : QList<Widget*>();
}

template <class Widget>
Widget* find_in_window(const panel::App& app, const QString& name) {
  return app.findChild<Widget*>(name);
}

// A label's text, or a text naming the label that is missing (so a comparison says which).
inline QString text_of(panel::App& app, const char* name) {
  auto* label = find<QLabel>(app, name);
  return label != nullptr ? label->text() : QString("<no %1>").arg(name);
}

inline void click(panel::App& app, const char* name) {
  auto* button = find<QAbstractButton>(app, name);
  QVERIFY2(button != nullptr, name);
  QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace panel_test
