#pragma once

#include <filesystem>
#include <stop_token>
#include <vector>

#include <QString>

#include "conversion/batch_step.h"
#include "window/conversion_run.h"
#include "window/dialogs.h"
#include "window/observable.h"

class QComboBox;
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
// Everything here belongs to the UI thread. The conversion itself runs on a
// worker thread of its own (ConversionRun), which reports back through the
// window's actions: log_line, a step of the bar, finish_conversion.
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
    // The output folder for the trimmed source folder under the current mode.
    QString resolve_output_folder(const QString& source) const;
    // The action of "Convert": checks the folders, scans, and starts the worker.
    void start_conversion();
    // The worker's body (ConversionRun::run), on the calling thread: converts
    // `files` into `output_folder`, one after another, with the settings as
    // they stood when the run started, until done or
    // until `stop` is requested; what it reports reaches the window later,
    // through the event loop.
    void run_conversion(const std::vector<std::filesystem::path>& files, const std::filesystem::path& output_folder,
                        conversion::RunSettings settings, const std::stop_token& stop = {});
    // Ends a run on the UI thread: "Convert" again, and the summary.
    void finish_conversion(int converted, int failed, const QString& output_folder);

    // Runs the event loop until the window is closed; returns its exit code.
    // The window leaves the screen then and there; a run under way is asked
    // to stop, and the destructor waits for it.
    int exec();

    QWidget* root;

    Observable<QString> source_folder{QString()};
    // "same", "subfolder" or "custom".
    Observable<QString> output_mode{QStringLiteral("same")};
    Observable<QString> custom_output{QString()};
    Observable<int> quality{90};
    Observable<bool> delete_originals{false};
    // The JPEG's long edge at most this many pixels; 0: the photo's own size.
    Observable<int> max_size{0};
    // Colours converted to sRGB.
    Observable<bool> srgb{false};

    QFrame* custom_row = nullptr;
    QLineEdit* custom_entry = nullptr;
    QPushButton* custom_button = nullptr;
    QLabel* quality_label = nullptr;
    QComboBox* size_box = nullptr;
    QPushButton* convert_button = nullptr;
    QProgressBar* progress = nullptr;
    LogView* log = nullptr;

    // The boxes and choosers the actions open; tests replace them.
    Dialogs dialogs;

private:
    void _report_output_folder_failure(const QString& message);

    // The run under way, if any. Last, so that when the app goes it is the
    // first to go: a run is asked to stop and waited for (no summary shows),
    // and its reports not yet delivered are dropped, before anything they
    // use goes away.
    ConversionRun run;
};

}  // namespace window
