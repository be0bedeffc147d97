#pragma once

#include <QString>

#include "window/dialogs.h"
#include "window/observable.h"

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace window {

class LogView;

// The converter's one window. It builds every control inside the top-level
// window that main hands over, keeps the state variables the controls are
// bound to, and carries out the window's actions. It is no widget itself, and
// must not outlive `root`, whose children hold the controls.
//
// Everything here belongs to the UI thread, except that a conversion worker may
// read quality.get() and delete_originals.get() at any time.
class HeicToJpgApp {
public:
    explicit HeicToJpgApp(QWidget& root, Dialogs dialogs = {});
    HeicToJpgApp(const HeicToJpgApp&) = delete;
    HeicToJpgApp& operator=(const HeicToJpgApp&) = delete;

    void _build_ui();
    void _toggle_custom_output();
    void pick_source();
    void pick_output();
    // Appends `text` and one line break to the log and scrolls to its end.
    void log_line(const QString& text);
    void start_conversion();

    // Runs the event loop until the window is closed; returns its exit code.
    int exec();

    QWidget* root;

    Observable<QString> source_folder{QString()};
    // "same", "subfolder" or "custom".
    Observable<QString> output_mode{QStringLiteral("same")};
    Observable<QString> custom_output{QString()};
    Observable<int> quality{90};
    Observable<bool> delete_originals{false};

    QFrame* custom_row = nullptr;
    QLineEdit* custom_entry = nullptr;
    QPushButton* custom_button = nullptr;
    QLabel* quality_label = nullptr;
    QPushButton* convert_button = nullptr;
    QProgressBar* progress = nullptr;
    LogView* log = nullptr;

    // The boxes and choosers the actions open; tests replace them.
    Dialogs dialogs;
};

}  // namespace window
