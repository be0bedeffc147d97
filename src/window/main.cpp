#include <cstdio>
#include <exception>
#include <optional>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QWidget>

#include "conversion/allocator_tuning.h"
#include "conversion/heif/heif_library.h"
#include "window/close_on_stop_signals.h"
#include "window/heic_to_jpg_app.h"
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
    QWidget root;
    window::use_vista_style_if_available();
    window::HeicToJpgApp app(root);
    root.show();
    return app.exec();
}
