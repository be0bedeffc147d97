// A run killed outright (SIGKILL, a crash, a power cut's nearest cousin) at
// any moment, with deletion on: every photo must survive, as its source or as
// a complete JPEG, and no partial file may stand under a .jpg name.

#include <filesystem>
#include <random>
#include <string>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include "conversion/heif_library.h"
#include "test_images.h"

namespace fs = std::filesystem;

class KilledRunTest : public QObject {
    Q_OBJECT

private slots:
    void every_photo_survives_a_kill_at_any_moment();

private:
    const conversion::HeifLibrary heif_library;
};

void KilledRunTest::every_photo_survives_a_kill_at_any_moment() {
    // Enough photos that most kills land in the middle of the run.
    constexpr int photos = 40;
    constexpr int repetitions = 25;
    test_images::TempFolder temp;
    fs::create_directory(temp / "originals");
    test_images::write_heic(temp / "photo.heic", {.width = 1024, .height = 768, .exif = test_images::make_exif_tiff(6)});
    for (int i = 0; i < photos; ++i)
        fs::copy_file(temp / "photo.heic", temp / "originals" / ("IMG_" + std::to_string(i) + ".heic"));
    const QString runner = QCoreApplication::applicationDirPath() + QStringLiteral("/batch_runner");

    std::mt19937 random(20261215);
    int finished_runs = 0;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        const fs::path folder = temp / ("run" + std::to_string(repetition));
        fs::copy(temp / "originals", folder);

        QProcess process;
        process.setProcessEnvironment([] {
            auto environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            return environment;
        }());
        process.start(runner, {QString::fromStdString(folder.string())});
        QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
        QTest::qWait(std::uniform_int_distribution<int>(50, 1500)(random));
        if (process.state() == QProcess::NotRunning) {
            ++finished_runs;
        } else {
            process.kill();
            QVERIFY(process.waitForFinished(10000));
        }

        for (int i = 0; i < photos; ++i) {
            const auto stem = "IMG_" + std::to_string(i);
            const auto jpeg = folder / (stem + ".jpg");
            if (fs::exists(jpeg)) {
                try {
                    test_images::read_jpeg(jpeg);
                } catch (const std::exception& error) {
                    QFAIL(qPrintable(QStringLiteral("partial JPEG after a kill: ") + QString::fromUtf8(error.what())));
                }
            } else {
                QVERIFY2(fs::exists(folder / (stem + ".heic")),
                         qPrintable(QStringLiteral("photo lost: ") + QString::fromStdString(stem)));
            }
        }
    }
    qInfo("%d kills, %d of them after the run had ended", repetitions, finished_runs);
}

QTEST_MAIN(KilledRunTest)
#include "killed_run_test.moc"
