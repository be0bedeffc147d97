// The window's whole run in a process of its own, for tests that kill it or
// signal it: converts every photo of the folder given with deletion on, then
// exits 0. SIGTERM, SIGINT and SIGHUP close its window, as in the program.
//   batch_runner FOLDER

#include <cstdio>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "conversion/heif/heif_library.h"
#include "window/close_on_stop_signals.h"
#include "window/heic_to_jpg_app.h"

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: batch_runner FOLDER\n");
        return 2;
    }
    const window::CloseOnStopSignals stop_signals;
    const conversion::HeifLibrary heif;
    QApplication qt(argc, argv);
    QWidget root;
    window::Dialogs dialogs;
    dialogs.show_error = [](QWidget*, const QString& title, const QString& text) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        QApplication::exit(1);
    };
    dialogs.show_info = [](QWidget*, const QString&, const QString&) { QApplication::quit(); };
    window::HeicToJpgApp app(root, dialogs);
    app.source_folder.set(QCoreApplication::arguments().at(1));
    app.delete_originals.set(true);
    root.show();
    QTimer::singleShot(0, [&app] {
        // From here on a stop signal closes the window; tests wait for this line.
        std::puts("running");
        std::fflush(stdout);
        app.convert_button->click();
    });
    return app.exec();
}
