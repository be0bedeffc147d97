#include <cstdio>
#include <exception>
#include <optional>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include "conversion/allocator_tuning.h"
#include "conversion/heif/heif_library.h"
#include "window/close_on_stop_signals.h"
#include "window/handover_endpoint.h"
#include "window/heic_to_jpg_app.h"
#include "window/path_handover.h"
#include "window/start_arguments.h"
#include "window/theme.h"

int main(int argc, char* argv[])
{
    // Before any other thread exists: the decoder's large buffers then stay
    // with the process from one photo to the next (see allocator_tuning.h).
    conversion::tune_allocator();
    // Before any other thread too: the stop signals must be blocked in all.
    const window::CloseOnStopSignals stop_signals;

    // libheif starts before anything else and stops after the window is gone.
    std::optional<conversion::HeifLibrary> heif;
    try {
        heif.emplace();
    } catch (const std::exception& error) {
        // Without a decoder nothing can be converted: say why and stop.
        QApplication qt(argc, argv);
        std::fprintf(stderr, "heic-to-jpg: %s\n", error.what());
        QMessageBox::critical(nullptr, QStringLiteral("HEIC to JPG Converter"), QString::fromUtf8(error.what()));
        return 1;
    }

    QApplication qt(argc, argv);
    // The installed .desktop file's name: Wayland desktops match the window to
    // its menu entry and icon through it.
    QGuiApplication::setDesktopFileName(QStringLiteral(HEIC_TO_JPG_APP_ID));
#ifndef _WIN32
    // The icon the package installs into the hicolor theme. On Windows the
    // window takes the program file's own icon instead.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(HEIC_TO_JPG_APP_ID)));
#endif
    const window::StartArguments start = window::read_start_arguments(QCoreApplication::arguments());

    // A start with paths may be one of several that a file manager made for
    // one selection: the first becomes the window, the others hand it their
    // paths. The events come from the event loop, once the window exists.
    window::HeicToJpgApp* window = nullptr;
    const auto convert_if_asked = [&] {
        if (start.convert_now && window->has_given_paths())
            window->start_conversion();
    };
    window::PathHandover handover({
        .paths_arrived = [&](const QStringList& paths) { window->open_paths(paths); },
        .gathering_ended = convert_if_asked,
    });
    auto outcome = window::PathHandover::Outcome::alone;
    if (!start.paths.isEmpty()) {
        const QString channel = start.convert_now ? QStringLiteral("convert") : QStringLiteral("open");
        outcome = handover.start(window::handover_endpoint(channel), window::absolute_paths(start.paths));
        if (outcome == window::PathHandover::Outcome::handed_over)
            return 0;
    }

    QWidget root;
    window::use_vista_style_if_available();
    window::HeicToJpgApp app(root);
    window = &app;
    root.show();
    if (!start.paths.isEmpty()) {
        app.open_paths(start.paths);
        if (outcome == window::PathHandover::Outcome::alone)
            QTimer::singleShot(0, &root, convert_if_asked);
    }
    return app.exec();
}
