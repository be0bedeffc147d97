// Choosing the Windows Vista style where Qt offers it.

#include <QTest>

#include "window/theme.h"

// Checks which key window::vista_style_key picks from a list of style names; Qt Test runs the
// comparison once for each row of the data function.
class ThemeTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this with the test by the _data suffix, so rename both together.
    void finds_the_vista_style_data();
    void finds_the_vista_style();
};

void ThemeTest::finds_the_vista_style_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("found");

    QTest::newRow("Windows") << QStringList{"windowsvista", "Windows", "Fusion"} << "windowsvista";
    // The match is expected back as the list spells it, not in lower case.
    QTest::newRow("letter case ignored") << QStringList{"Windows", "WindowsVista"} << "WindowsVista";
    QTest::newRow("Linux") << QStringList{"Windows", "Fusion"} << "";
    QTest::newRow("no styles") << QStringList{} << "";
    // Only a whole name counts: "windowsvista2" contains the wanted key and still must not match.
    QTest::newRow("similar names") << QStringList{"vista", "windowsvista2", "windows"} << "";
}

void ThemeTest::finds_the_vista_style()
{
    QFETCH(QStringList, keys);
    QFETCH(QString, found);
    QCOMPARE(window::vista_style_key(keys), found);
}

QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
