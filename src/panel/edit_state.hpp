#pragma once
// The panel's edit state: values with change notification that every field bound to
// them shares, so the wizard's and the advanced panel's fields always agree.
#include <QAbstractButton>
#include <QLineEdit>
#include <QObject>
#include <QString>

namespace panel {

class TextVar : public QObject {
  Q_OBJECT

 public:
  explicit TextVar(QObject* parent = nullptr) : QObject(parent) {}
  const QString& get() const { return value_; }
  void set(const QString& value);  // notifies only when the value changes

 signals:
  void changed(const QString& value);

 private:
  QString value_;
};

class BoolVar : public QObject {
  Q_OBJECT

 public:
  explicit BoolVar(QObject* parent = nullptr) : QObject(parent) {}
  bool get() const { return value_; }
  void set(bool value);

 signals:
  void changed(bool value);

 private:
  bool value_ = false;
};

// The field shows the variable and writes every edit back; the binding ends with the field.
void bind(TextVar& var, QLineEdit* field);
void bind(BoolVar& var, QAbstractButton* checkable);

}  // namespace panel
