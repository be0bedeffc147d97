#include "window/bindings.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>

namespace window {

void bind_text(Observable<QString>& variable, QLineEdit& entry) {
    entry.setText(variable.get());
    // textEdited fires only for the user's edits, not for setText below.
    QObject::connect(&entry, &QLineEdit::textEdited, &entry, [&variable](const QString& text) {
        if (variable.get() != text) {
            variable.set(text);
        }
    });
    // Comparing first keeps the cursor where it is while the user types.
    variable.observe([&variable, control = QPointer<QLineEdit>(&entry)] {
        if (control && control->text() != variable.get()) {
            control->setText(variable.get());
        }
    });
}

void bind_choice(Observable<QString>& variable, QRadioButton& radio, const QString& value) {
    radio.setChecked(variable.get() == value);
    // toggled comes before clicked, so handlers of clicked already see the new value.
    QObject::connect(&radio, &QRadioButton::toggled, &radio, [&variable, value](bool checked) {
        if (checked && variable.get() != value) {
            variable.set(value);
        }
    });
    variable.observe([&variable, value, control = QPointer<QRadioButton>(&radio)] {
        if (control && variable.get() == value && !control->isChecked()) {
            control->setChecked(true);
        }
    });
}

void bind_value(Observable<int>& variable, QSlider& slider) {
    slider.setValue(variable.get());
    QObject::connect(&slider, &QSlider::valueChanged, &slider, [&variable](int value) {
        if (variable.get() != value) {
            variable.set(value);
        }
    });
    variable.observe([&variable, control = QPointer<QSlider>(&slider)] {
        if (control && control->value() != variable.get()) {
            control->setValue(variable.get());
        }
    });
}

void bind_checked(Observable<bool>& variable, QCheckBox& box) {
    box.setChecked(variable.get());
    QObject::connect(&box, &QCheckBox::toggled, &box, [&variable](bool checked) {
        if (variable.get() != checked) {
            variable.set(checked);
        }
    });
    variable.observe([&variable, control = QPointer<QCheckBox>(&box)] {
        if (control && control->isChecked() != variable.get()) {
            control->setChecked(variable.get());
        }
    });
}

}  // namespace window
