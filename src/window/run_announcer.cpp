/*
 * Times a run and passes its progress and outcome to the desktop shell once it has lasted `after`.
 * The start of a run sets the clock going, file_done and run_finished check it, and both ways of
 * ending invalidate it, so that a file_done arriving afterwards shows nothing.
 */
#include "window/run_announcer.h"

#include <utility>

namespace window {

RunAnnouncer::RunAnnouncer(std::unique_ptr<DesktopShell> chosen_shell) : shell(std::move(chosen_shell))
{}

void RunAnnouncer::run_started(int files)
{
    take_progress_off();
    files_ = files;
    clock_.start();
}

void RunAnnouncer::file_done(int done)
{
    if (files_ <= 0 || !long_run())
        return;
    // A step per whole per cent at most: a run of thousands of small photos
    // would otherwise send as many messages to the desktop.
    const int percent = static_cast<int>(100LL * done / files_);
    // In a long run of 300 files, 1 and 2 done both give 0, so the second sends nothing; 3 done
    // gives 1.
    if (percent == shown_percent_)
        return;
    shown_percent_ = percent;
    shell->show_progress(static_cast<double>(done) / files_);
}

void RunAnnouncer::run_finished(int converted, int failed, const QString& saved_to, bool window_active)
{
    take_progress_off();
    // Needs the clock still valid, so this comes before the invalidate.
    if (long_run() && !window_active)
        shell->notify(converted_summary(converted, failed), QStringLiteral("Saved to: ") + saved_to);
    clock_.invalidate();
}

void RunAnnouncer::run_abandoned()
{
    take_progress_off();
    clock_.invalidate();
}

bool RunAnnouncer::long_run() const
{
    return clock_.isValid() && std::chrono::milliseconds(clock_.elapsed()) >= after;
}

void RunAnnouncer::take_progress_off()
{
    if (shown_percent_ >= 0)
        shell->hide_progress();
    // With -1 here, even 0 per cent counts as new in the next run.
    shown_percent_ = -1;
}

QString converted_summary(int converted, int failed)
{
    QString text = QStringLiteral("Converted %1 %2").arg(converted).arg(converted == 1 ? "photo" : "photos");
    if (failed > 0)
        text += QStringLiteral(", %1 failed").arg(failed);
    return text;
}

}  // namespace window
