// The window's whole run in a process of its own, for tests that kill it:
// converts every photo of the folder given with deletion on, then exits 0.
//   batch_runner FOLDER

#include <cstdio>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "conversion/heif_library.h"
#include "window/heic_to_jpg_app.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: batch_runner FOLDER\n");
        return 2;
    }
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
    QTimer::singleShot(0, [&app] { app.convert_button->click(); });
    return app.exec();
}
