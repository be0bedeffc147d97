#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

#include <QString>
#include <QStringList>

#include "conversion/batch_step.h"
#include "window/conversion_run.h"
#include "window/dialogs.h"
#include "window/observable.h"
#include "window/run_announcer.h"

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
    // Photos and folders to convert, from the program's arguments or handed
    // over by a later start (see PathHandover), after any given before. A
    // folder alone fills the source folder; photos, several folders or a mix
    // become the run's list, which "Convert" converts instead, in the order
    // given, each photo's JPEG placed by the output mode from its own
    // folder. Paths that are not there are named in an error box and left out.
    void open_paths(const QStringList& paths);
    // Whether open_paths has left anything to convert.
    bool has_given_paths() const { return !given_paths_.isEmpty(); }
    // Back from the run's list to the source folder ("Choose a folder instead").
    void clear_run_list();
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
    // What the desktop shows of a long run; tests replace its shell.
    RunAnnouncer announcer;

private:
    void _report_output_folder_failure(const QString& message);
    bool _in_list_mode() const;
    void _show_run_list();
    void _start_list_conversion();
    // From idle to running, for a run of `files` files that `start` starts
    // with the settings as they stand now.
    void _begin_run(int files, const std::function<void(conversion::RunSettings)>& start);

    // The paths open_paths kept, in order; empty when the window works from
    // the source folder.
    QStringList given_paths_;
    QLabel* source_caption_ = nullptr;
    QFrame* source_row_ = nullptr;
    // The run's list in the source folder's place; made when first needed.
    QFrame* list_row_ = nullptr;
    QLineEdit* list_entry_ = nullptr;

    // The run under way, if any. Last, so that when the app goes it is the
    // first to go: a run is asked to stop and waited for (no summary shows),
    // and its reports not yet delivered are dropped, before anything they
    // use goes away.
    ConversionRun run;
};

}  // namespace window
