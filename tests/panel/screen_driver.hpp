#pragma once
// Finding and driving the widgets of the screen a panel shows, by object name.
#include <QAbstractButton>
#include <QLabel>
#include <QtTest>

#include "panel/app.hpp"

namespace panel_test {

template <class Widget>
Widget* find(panel::App& app, const char* name) {
  return app.main_container->findChild<Widget*>(name);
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
