// The window as Windows shows it (built for Windows, run under Wine on the
// windows platform plugin): the program selects Qt's Vista style, which the
// Windows theme engine (uxtheme) draws, and the whole window is saved as a
// picture beside the test, for README and for eyes.

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include "app_fixture.h"
#include "window/theme.h"

class WindowsLookTest : public QObject {
    Q_OBJECT

private slots:
    void the_vista_style_is_chosen_and_drawn();
};

void WindowsLookTest::the_vista_style_is_chosen_and_drawn()
{
    QVERIFY2(QStyleFactory::keys().contains(QStringLiteral("windowsvista"), Qt::CaseInsensitive),
             qPrintable(QStyleFactory::keys().join(QLatin1Char(' '))));
    window::use_vista_style_if_available();
    QCOMPARE(QApplication::style()->name().toLower(), QStringLiteral("windowsvista"));

    QWidget root;
    window::HeicToJpgApp app(root, window_test::failing_dialogs());
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    QTest::qWait(200);
    const QPixmap shot = root.grab();
    QVERIFY(!shot.isNull());
    const QString path =
        QDir(QStringLiteral(HEIC_TO_JPG_SCREENSHOT_DIR)).filePath(QStringLiteral("window_under_wine.png"));
    QVERIFY2(shot.save(path), qPrintable(path));
    qInfo("screenshot: %s", qPrintable(path));
}

QTEST_MAIN(WindowsLookTest)
#include "windows_look_test.moc"
