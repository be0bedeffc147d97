#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QString>
#include <QTest>
#include <QWidget>

#include "window/dialogs.h"
#include "window/heic_to_jpg_app.h"

namespace window_test {

// Dialogs that fail the running test instead of blocking on a modal window.
// Tests that expect a dialog replace the member they expect.
inline window::Dialogs failing_dialogs() {
    window::Dialogs dialogs;
    dialogs.choose_folder = [](QWidget*, const QString& title) {
        QTest::qFail(qPrintable("unexpected folder chooser: " + title), __FILE__, __LINE__);
        return QString();
    };
    dialogs.show_error = [](QWidget*, const QString& title, const QString&) {
        QTest::qFail(qPrintable("unexpected error box: " + title), __FILE__, __LINE__);
    };
    dialogs.show_info = [](QWidget*, const QString& title, const QString&) {
        QTest::qFail(qPrintable("unexpected information box: " + title), __FILE__, __LINE__);
    };
    return dialogs;
}

// The window as main builds it, shown on the test platform.
struct AppFixture {
    QWidget root;
    window::HeicToJpgApp app{root, failing_dialogs()};

    AppFixture() {
        root.show();
        if (!QTest::qWaitForWindowExposed(&root)) {
            QTest::qFail("the window was never shown", __FILE__, __LINE__);
        }
    }
};

// Clicks a button where the user would: near its left edge, on the indicator
// of a radio button or check box, whose click area need not span the widget.
inline void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
}

inline QString text_of(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    return {};
}

// The one descendant of `parent` of type T that shows `text`; null when there
// is none or more than one.
template <class T>
T* child_with_text(const QWidget& parent, const QString& text) {
    T* found = nullptr;
    for (T* child : parent.findChildren<T*>()) {
        if (text_of(child) == text) {
            if (found) {
                return nullptr;
            }
            found = child;
        }
    }
    return found;
}

inline QLineEdit* source_entry(const QWidget& root) {
    const auto* row = root.findChild<QFrame*>(QStringLiteral("row"));
    return row ? row->findChild<QLineEdit*>() : nullptr;
}

inline QAbstractButton* source_button(const QWidget& root) {
    const auto* row = root.findChild<QFrame*>(QStringLiteral("row"));
    return row ? child_with_text<QAbstractButton>(*row, QStringLiteral("Browse...")) : nullptr;
}

}  // namespace window_test
