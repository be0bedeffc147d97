#pragma once

#include <memory>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include "window/dialogs.h"
#include "window/heic_to_jpg_app.h"
#include "window/log_view.h"

namespace window_test {

// Dialogs that fail the running test instead of blocking on a modal window.
// Tests that expect a dialog replace the member they expect.
inline window::Dialogs failing_dialogs()
{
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

// Dialogs that record what they were asked to show in `shown`, one entry
// each: "chooser|{title}" (the chooser is cancelled), "error|{title}|{text}"
// or "info|{title}|{text}". `shown` must outlive them.
inline window::Dialogs recording_dialogs(QStringList& shown)
{
    window::Dialogs dialogs;
    dialogs.choose_folder = [&shown](QWidget*, const QString& title) {
        shown << QStringLiteral("chooser|") + title;
        return QString();
    };
    dialogs.show_error = [&shown](QWidget*, const QString& title, const QString& text) {
        shown << QStringLiteral("error|") + title + QLatin1Char('|') + text;
    };
    dialogs.show_info = [&shown](QWidget*, const QString& title, const QString& text) {
        shown << QStringLiteral("info|") + title + QLatin1Char('|') + text;
    };
    return dialogs;
}

// The window as main builds it, shown on the test platform.
struct AppFixture {
    QWidget root;
    window::HeicToJpgApp app{root, failing_dialogs()};

    AppFixture()
    {
        root.show();
        if (!QTest::qWaitForWindowExposed(&root)) {
            QTest::qFail("the window was never shown", __FILE__, __LINE__);
        }
    }
};

// Clicks a button where the user would: near its left edge, on the indicator
// of a radio button or check box, whose click area need not span the widget.
inline void click(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
}

inline QString text_of(const QWidget* widget)
{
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
T* child_with_text(const QWidget& parent, const QString& text)
{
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

inline QLineEdit* source_entry(const QWidget& root)
{
    const auto* row = root.findChild<QFrame*>(QStringLiteral("row"));
    return row ? row->findChild<QLineEdit*>() : nullptr;
}

inline QAbstractButton* source_button(const QWidget& root)
{
    const auto* row = root.findChild<QFrame*>(QStringLiteral("row"));
    return row ? child_with_text<QAbstractButton>(*row, QStringLiteral("Browse...")) : nullptr;
}

// The text of the radio button that stores `mode` ("same", "subfolder" or
// "custom") in output_mode; empty for any other mode.
inline QString mode_text(const QString& mode)
{
    if (mode == QLatin1String("same")) {
        return QStringLiteral("Same folder as the HEIC files");
    }
    if (mode == QLatin1String("subfolder")) {
        return QStringLiteral("A 'JPG' subfolder inside the source folder");
    }
    if (mode == QLatin1String("custom")) {
        return QStringLiteral("Choose a folder...");
    }
    return {};
}

inline QRadioButton* mode_radio(const QWidget& root, const QString& mode)
{
    return child_with_text<QRadioButton>(root, mode_text(mode));
}

inline const QString delete_text = QStringLiteral("Delete original HEIC files after a successful conversion");
inline const QString srgb_text = QStringLiteral("Convert colours to sRGB (for the web)");

// Every control of the window under the short name the tests' tables use; a
// control that is not there is null.
inline QHash<QString, QWidget*> controls_of(const QWidget& root, const window::HeicToJpgApp& app)
{
    return {
        {"frame_src", root.findChild<QFrame*>(QStringLiteral("frame_src"))},
        {"source caption", child_with_text<QLabel>(root, QStringLiteral("Folder with HEIC files:"))},
        {"row", root.findChild<QFrame*>(QStringLiteral("row"))},
        {"source entry", source_entry(root)},
        {"source button", source_button(root)},
        {"frame_out", root.findChild<QGroupBox*>(QStringLiteral("frame_out"))},
        {"same radio", mode_radio(root, QStringLiteral("same"))},
        {"subfolder radio", mode_radio(root, QStringLiteral("subfolder"))},
        {"custom radio", mode_radio(root, QStringLiteral("custom"))},
        {"custom_row", app.custom_row},
        {"custom entry", app.custom_entry},
        {"custom button", app.custom_button},
        {"frame_opts", root.findChild<QFrame*>(QStringLiteral("frame_opts"))},
        {"quality caption", child_with_text<QLabel>(root, QStringLiteral("JPG quality:"))},
        {"slider", root.findChild<QSlider*>()},
        {"quality label", app.quality_label},
        {"frame_size", root.findChild<QFrame*>(QStringLiteral("frame_size"))},
        {"size caption", child_with_text<QLabel>(root, QStringLiteral("Resize:"))},
        {"size box", app.size_box},
        {"srgb box", child_with_text<QCheckBox>(root, srgb_text)},
        {"check box", child_with_text<QCheckBox>(root, delete_text)},
        {"convert", app.convert_button},
        {"progress", app.progress},
        {"log", app.log},
    };
}

// The window with recording dialogs, and what a run's tests ask of it.
struct RunFixture {
    // The boxes the window showed, in order.
    QStringList shown;
    QWidget root;
    std::unique_ptr<window::HeicToJpgApp> app =
        std::make_unique<window::HeicToJpgApp>(root, window_test::recording_dialogs(shown));

    RunFixture() { root.show(); }

    // "same", "subfolder" or "custom", selected as the user does.
    void select_mode(const QString& mode)
    {
        auto* radio = window_test::mode_radio(root, mode);
        QVERIFY(radio);
        window_test::click(radio);
    }

    // Presses "Convert" and waits for the window to be idle again.
    bool convert(int timeout_ms = 120000)
    {
        app->convert_button->click();
        return QTest::qWaitFor([this] { return app->convert_button->isEnabled(); }, timeout_ms);
    }

    QStringList log_lines() const
    {
        QString text = app->log->toPlainText();
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
};

inline QString summary(int converted, int failed, const QString& folder)
{
    return QStringLiteral("Done. Converted %1 file(s), %2 failed.\nSaved to: %3")
        .arg(converted)
        .arg(failed)
        .arg(folder);
}

}  // namespace window_test
