#pragma once

#include <QString>

#include "window/observable.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSlider;

namespace window {

// Two-way bindings between a state variable and a control. Each one first shows
// the variable's value in the control; from then on every change of the
// control, however it is made (keyboard, mouse, paste, drag, assistive
// technology, code), is written to the variable at once, and every write of
// the variable shows in the control. Both directions compare before writing,
// so a change never echoes back and forth. The variable must outlive the
// control's signals (the app owns the variables, the window owns the
// controls); the control may die first.

// The entry's text.
void bind_text(Observable<QString>& variable, QLineEdit& entry);

// One radio button of a group: selecting it stores `value`; the variable taking
// `value` selects it.
void bind_choice(Observable<QString>& variable, QRadioButton& radio, const QString& value);

// The slider's position.
void bind_value(Observable<int>& variable, QSlider& slider);

// Whether the box is ticked.
void bind_checked(Observable<bool>& variable, QCheckBox& box);

// A drop-down's choice, each entry holding its value as its data: choosing
// an entry stores its value; the variable taking a value chooses the entry
// that holds it.
void bind_choice(Observable<int>& variable, QComboBox& box);

}  // namespace window
