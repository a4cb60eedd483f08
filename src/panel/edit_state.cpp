#include "panel/edit_state.hpp"

namespace panel {

void TextVar::set(const QString& value) {
  if (value == value_) return;
  value_ = value;
  emit changed(value_);
}

void BoolVar::set(bool value) {
  if (value == value_) return;
  value_ = value;
  emit changed(value_);
}

void bind(TextVar& var, QLineEdit* field) {
  field->setText(var.get());
  QObject::connect(field, &QLineEdit::textChanged, &var, &TextVar::set);
  QObject::connect(&var, &TextVar::changed, field, [field](const QString& value) {
    // Only when it differs, so the cursor of the field being typed in stays put.
    if (field->text() != value) field->setText(value);
  });
}

void bind(BoolVar& var, QAbstractButton* checkable) {
  checkable->setCheckable(true);
  checkable->setChecked(var.get());
  QObject::connect(checkable, &QAbstractButton::toggled, &var, &BoolVar::set);
  QObject::connect(&var, &BoolVar::changed, checkable, &QAbstractButton::setChecked);
}

}  // namespace panel
