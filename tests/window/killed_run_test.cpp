// A run ended from outside at any moment, with deletion on: killed outright
// (SIGKILL, a crash, a power cut's nearest cousin), or asked to stop by
// SIGTERM, SIGINT or SIGHUP (kill, Ctrl+C, a logout). Every photo must
// survive, as its source or as a complete JPEG, and no partial file may stand
// under a .jpg name. A stop request must also leave no temporary file behind:
// it takes the path of closing the window, and the run stops at a safe point.

#include <csignal>
#include <filesystem>
#include <random>
#include <string>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include "conversion/heif/heif_library.h"
#include "test_images.h"

namespace fs = std::filesystem;

class KilledRunTest : public QObject {
    Q_OBJECT

private slots:
    void every_photo_survives_an_end_at_any_moment_data();
    void every_photo_survives_an_end_at_any_moment();

private:
    const conversion::HeifLibrary heif_library;
};

void KilledRunTest::every_photo_survives_an_end_at_any_moment_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("repetitions");
    QTest::newRow("SIGKILL") << int(SIGKILL) << 25;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 25;
    QTest::newRow("SIGINT") << int(SIGINT) << 8;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 8;
}

void KilledRunTest::every_photo_survives_an_end_at_any_moment()
{
    QFETCH(int, signal);
    QFETCH(int, repetitions);
    // Enough photos that most ends land in the middle of the run.
    constexpr int photos = 40;
    test_images::TempFolder temp;
    fs::create_directory(temp / "originals");
    test_images::write_heic(temp / "photo.heic",
                            {.width = 1024, .height = 768, .exif = test_images::make_exif_tiff(6)});
    for (int i = 0; i < photos; ++i)
        fs::copy_file(temp / "photo.heic", temp / "originals" / ("IMG_" + std::to_string(i) + ".heic"));
    const QString runner = QCoreApplication::applicationDirPath() + QStringLiteral("/batch_runner");

    std::mt19937 random(20261215 + signal);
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
        // A signal that comes before the program is ready to take it ends it
        // as it would any program; what counts is a run under way.
        QVERIFY(process.waitForReadyRead(30000));
        QTest::qWait(std::uniform_int_distribution<int>(0, 1400)(random));
        if (process.state() == QProcess::NotRunning) {
            ++finished_runs;
        } else {
            ::kill(static_cast<pid_t>(process.processId()), signal);
            QVERIFY(process.waitForFinished(30000));
            if (signal != SIGKILL) {
                QCOMPARE(process.exitStatus(), QProcess::NormalExit);
                QCOMPARE(process.exitCode(), 0);
            }
        }

        for (int i = 0; i < photos; ++i) {
            const auto stem = "IMG_" + std::to_string(i);
            const auto jpeg = folder / (stem + ".jpg");
            if (fs::exists(jpeg)) {
                try {
                    test_images::read_jpeg(jpeg);
                } catch (const std::exception& error) {
                    QFAIL(qPrintable(QStringLiteral("partial JPEG after an end: ") + QString::fromUtf8(error.what())));
                }
            } else {
                QVERIFY2(fs::exists(folder / (stem + ".heic")),
                         qPrintable(QStringLiteral("photo lost: ") + QString::fromStdString(stem)));
            }
        }
        if (signal != SIGKILL) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                const auto ext = entry.path().extension();
                QVERIFY2(ext == ".jpg" || ext == ".heic",
                         qPrintable(QStringLiteral("left behind: ") + QString::fromStdString(entry.path().string())));
            }
        }
    }
    qInfo("%d ends, %d of them after the run had ended", repetitions, finished_runs);
}

QTEST_MAIN(KilledRunTest)
#include "killed_run_test.moc"
