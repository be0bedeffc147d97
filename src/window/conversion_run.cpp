#include "window/conversion_run.h"

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include <QCoreApplication>

#include "conversion/conversion_error.h"
#include "conversion/overlapped_run.h"
#include "conversion/plan_steps.h"
#ifndef _WIN32
#include "conversion/decoder/spare_decoders.h"
#endif
#include "window/paths.h"

namespace window {

namespace {

// Decoders get ready while the window waits for a press, so that the run's
// first photos need not wait for them.
void start_spare_decoders()
{
#ifndef _WIN32
    conversion::decoder::start_spare_decoders(conversion::DEFAULT_IN_FLIGHT);
#endif
}

}  // namespace

ConversionRun::ConversionRun(RunReports reports) : reports_(std::move(reports))
{
    start_spare_decoders();
}

ConversionRun::~ConversionRun()
{
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
    // What the run posted calls into the window: drop what has not run yet.
    QCoreApplication::removePostedEvents(&posts_, QEvent::MetaCall);
}

void ConversionRun::start(std::vector<std::filesystem::path> files, std::filesystem::path output_folder,
                          conversion::RunSettings settings)
{
    worker_ = std::jthread([this, files = std::move(files), output_folder = std::move(output_folder),
                            settings](std::stop_token stop) { run(files, output_folder, settings, stop); });
}

void ConversionRun::start(conversion::Plan plan, QString saved_to, conversion::RunSettings settings)
{
    worker_ = std::jthread([this, plan = std::move(plan), saved_to = std::move(saved_to),
                            settings](std::stop_token stop) { run(plan, saved_to, settings, stop); });
}

void ConversionRun::request_stop()
{
    worker_.request_stop();
}

template <class Callback>
void ConversionRun::post(Callback callback)
{
    QMetaObject::invokeMethod(&posts_, std::move(callback), Qt::QueuedConnection);
}

void ConversionRun::run(const std::vector<std::filesystem::path>& files, const std::filesystem::path& output_folder,
                        conversion::RunSettings settings, const std::stop_token& stop)
{
    conversion::Plan plan{{output_folder}, {}};
    plan.photos.reserve(files.size());
    for (const auto& file : files)
        plan.photos.push_back({file, 0, 0, {}});
    run(plan, to_qstring(output_folder), settings, stop);
}

void ConversionRun::run(const conversion::Plan& plan, const QString& saved_to, conversion::RunSettings settings,
                        const std::stop_token& stop)
{
    // The decoders of this run end with its threads; the next run's start
    // now, unless the window is closing.
    struct StartSparesAtEnd {
        const std::stop_token& stop;
        ~StartSparesAtEnd()
        {
            if (!stop.stop_requested())
                start_spare_decoders();
        }
    } start_spares_at_end{stop};

    int converted = 0;
    int failed = 0;
    // Each file's own failures are its outcome; anything else (memory running
    // out between files, say) ends the run, but the window still hears of it.
    try {
        std::optional<conversion::PlanSteps> steps;
        try {
            steps.emplace(plan, settings);
        } catch (const conversion::ConversionError& error) {
            post([this, message = QString::fromUtf8(error.what())] { reports_.output_folder_failed(message); });
            return;
        }
        const conversion::OverlappedEnd end = conversion::run_overlapped(
            plan.photos.size(),
            [&](std::size_t index, const conversion::StepTurns& turns, const std::stop_token& step_stop) {
                return steps->convert_one(index, step_stop, turns);
            },
            [&](std::size_t, const conversion::StepOutcome& outcome) {
                ++(outcome.converted ? converted : failed);
                post([this, line = QString::fromUtf8(outcome.line)] {
                    reports_.log_line(line);
                    reports_.file_done();
                });
                return true;
            },
            stop);
        if (end != conversion::OverlappedEnd::completed)
            return;
        post([this, converted, failed, saved_to] { reports_.finished(converted, failed, saved_to); });
    } catch (const conversion::ConversionStopped&) {
        return;
    } catch (const std::exception& error) {
        post_run_failure(error.what(), converted, failed, saved_to);
    } catch (...) {
        post_run_failure("unknown error", converted, failed, saved_to);
    }
}

void ConversionRun::post_run_failure(const char* message, int converted, int failed, const QString& saved_to)
{
    try {
        post([this, line = QStringLiteral("The run stopped: ") + QString::fromUtf8(message), converted, failed,
              saved_to] {
            reports_.log_line(line);
            reports_.finished(converted, failed, saved_to);
        });
    } catch (...) {
        // Not even this could be posted (no memory left): the window stays
        // as it is rather than the program ending mid-write.
    }
}

}  // namespace window
