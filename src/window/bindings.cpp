#include "window/bindings.h"

#include <optional>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>

namespace window {

namespace {

// The one shape of every binding.
//   `changed`: the control's signal for every change of what it shows, however
//     it is made: keyboard, mouse, paste, drag, assistive technology or code.
//   `read`: what the control shows, as a value for the variable, or nothing
//     when it has none to give (a radio button that is off).
//   `show`: puts a value of the variable into the control.
// No loops: each side is written only when it differs from the other, so the
// echo of a write finds both sides equal and ends there. A control that
// adjusts a value (a slider clamps to its range) writes the adjusted value
// back once, and then both sides agree.
template <class T, class Control, class Signal, class Read, class Show>
void bind(Observable<T>& variable, Control& control, Signal changed, Read read, Show show)
{
    show(control, variable.get());
    QObject::connect(&control, changed, &control, [&variable, &control, read] {
        const std::optional<T> value = read(control);
        if (value && variable.get() != *value) {
            variable.set(*value);
        }
    });
    variable.observe([&variable, guarded = QPointer<Control>(&control), read, show] {
        const T value = variable.get();
        if (guarded && read(*guarded) != std::optional<T>(value)) {
            show(*guarded, value);
        }
    });
}

}  // namespace

void bind_text(Observable<QString>& variable, QLineEdit& entry)
{
    // textChanged, not textEdited: assistive technology and drops set the
    // text without the keyboard. Not rewriting an equal text keeps the cursor
    // where it is while the user types.
    bind(
        variable, entry, &QLineEdit::textChanged,
        [](const QLineEdit& control) { return std::optional(control.text()); },
        [](QLineEdit& control, const QString& text) { control.setText(text); });
}

void bind_choice(Observable<QString>& variable, QRadioButton& radio, const QString& value)
{
    // Only the radio that goes on writes; the group turns the others off.
    bind(
        variable, radio, &QRadioButton::toggled,
        [value](const QRadioButton& control) { return control.isChecked() ? std::optional(value) : std::nullopt; },
        [value](QRadioButton& control, const QString& chosen) {
            if (chosen == value) {
                control.setChecked(true);
            }
        });
}

void bind_value(Observable<int>& variable, QSlider& slider)
{
    bind(
        variable, slider, &QSlider::valueChanged, [](const QSlider& control) { return std::optional(control.value()); },
        [](QSlider& control, int value) { control.setValue(value); });
}

void bind_checked(Observable<bool>& variable, QCheckBox& box)
{
    bind(
        variable, box, &QCheckBox::toggled, [](const QCheckBox& control) { return std::optional(control.isChecked()); },
        [](QCheckBox& control, bool checked) { control.setChecked(checked); });
}

void bind_choice(Observable<int>& variable, QComboBox& box)
{
    bind(
        variable, box, &QComboBox::currentIndexChanged,
        [](const QComboBox& control) {
            return control.currentIndex() >= 0 ? std::optional(control.currentData().toInt()) : std::nullopt;
        },
        [](QComboBox& control, int value) {
            if (const int index = control.findData(value); index >= 0) {
                control.setCurrentIndex(index);
            }
        });
}

}  // namespace window
