#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include <QObject>
#include <QString>

#include "conversion/batch_step.h"
#include "conversion/run_plan.h"

namespace window {

// What a run tells the window. Each is called on the UI thread, in the order
// the run posted it, and only while the ConversionRun that posted it exists.
struct RunReports {
    // One line for the log, without its line break.
    std::function<void(const QString& text)> log_line;
    // One more file is done, converted or failed: one step of the bar.
    std::function<void()> file_done;
    // The run is over; `output_folder` as the run was given it (for a
    // planned run, where its JPEGs went: see conversion::saved_to).
    std::function<void(int converted, int failed, const QString& output_folder)> finished;
    // An output folder could not be made, so no file was tried: the
    // system's message. No `finished` follows.
    std::function<void(const QString& message)> output_folder_failed;
};

// The conversion run on a worker thread of its own, apart from the window
// that starts it. The worker gets its files, folder and settings as values
// when it starts and reaches the window only through the reports it posts.
// One run at a time: the window starts the next only once `finished` or
// `output_folder_failed` has come.
class ConversionRun {
public:
    explicit ConversionRun(RunReports reports);
    // Asks a run under way to stop at its next safe point and waits for it;
    // then drops its reports not yet delivered, so that none reaches a window
    // that is going away. The file being written is abandoned, never left
    // half written under its name, and its source is not deleted.
    ~ConversionRun();
    ConversionRun(const ConversionRun&) = delete;
    ConversionRun& operator=(const ConversionRun&) = delete;

    // Starts the worker on `run`. Throws std::system_error when the system
    // gives no thread; nothing has started then.
    void start(std::vector<std::filesystem::path> files, std::filesystem::path output_folder,
               conversion::RunSettings settings);
    // The same for the photos of a plan, each into its own output folder;
    // `saved_to` is what the summary names.
    void start(conversion::Plan plan, QString saved_to, conversion::RunSettings settings);

    // The worker's body, on the calling thread: creates `output_folder`, then
    // converts `files` into it one after another, posting a line and a step
    // per file and `finished` at the end, until done or until `stop` is
    // requested (then nothing more is posted).
    void run(const std::vector<std::filesystem::path>& files, const std::filesystem::path& output_folder,
             conversion::RunSettings settings, const std::stop_token& stop);
    // The same for a plan: creates all its output folders first.
    void run(const conversion::Plan& plan, const QString& saved_to, conversion::RunSettings settings,
             const std::stop_token& stop);

    // Asks a run under way to stop at its next safe point, without waiting.
    void request_stop();

private:
    // Queues `callback` to run on the UI thread; safe from the worker.
    template <class Callback>
    void post(Callback callback);
    // Ends a run that failed outside its per-file steps: its line, then the
    // summary. The message stays a C string until inside the guard against
    // running out of memory.
    void post_run_failure(const char* message, int converted, int failed, const QString& saved_to);

    RunReports reports_;
    // The context of the posted reports: the destructor drops those not yet
    // run, and only those.
    QObject posts_;
    // The run under way, if any. Last, so that it is stopped and joined
    // before anything it uses goes away.
    std::jthread worker_;
};

}  // namespace window
