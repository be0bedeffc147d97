// The state variables and their two-way bindings to controls.

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "app_fixture.h"
#include "window/bindings.h"
#include "window/observable.h"

using window::Observable;

class ObservableTest : public QObject {
    Q_OBJECT

private slots:
    void observers_run_after_every_write();
    void entry_binding_goes_both_ways();
    void radio_binding_goes_both_ways();
    void slider_binding_goes_both_ways();
    void check_box_binding_goes_both_ways();
};

void ObservableTest::observers_run_after_every_write() {
    Observable<QString> text{QStringLiteral("start")};
    QStringList seen_first;
    QStringList seen_second;
    text.observe([&] { seen_first << text.get(); });
    text.observe([&] { seen_second << text.get(); });

    QCOMPARE(text.get(), QStringLiteral("start"));
    text.set(QStringLiteral("a"));
    text.set(QStringLiteral("a"));  // an unchanged value is still a write
    text.set(QString());

    // Each observer sees the value already stored.
    const QStringList expected{QStringLiteral("a"), QStringLiteral("a"), QString()};
    QCOMPARE(seen_first, expected);
    QCOMPARE(seen_second, expected);
}

void ObservableTest::entry_binding_goes_both_ways() {
    Observable<QString> folder{QStringLiteral("C:/Photos")};
    int writes = 0;
    folder.observe([&] { ++writes; });
    QLineEdit entry;
    window::bind_text(folder, entry);
    QCOMPARE(entry.text(), QStringLiteral("C:/Photos"));

    entry.clear();  // not the user: the variable keeps its value
    QCOMPARE(folder.get(), QStringLiteral("C:/Photos"));
    QTest::keyClicks(&entry, QStringLiteral("D:\\x y"));
    QCOMPARE(folder.get(), QStringLiteral("D:\\x y"));
    QCOMPARE(writes, 6);  // one write per key, none echoed back

    entry.setCursorPosition(1);
    folder.set(QStringLiteral("D:\\x y"));  // same text: the cursor stays
    QCOMPARE(entry.cursorPosition(), 1);
    folder.set(QStringLiteral(" /tmp/out/ "));
    QCOMPARE(entry.text(), QStringLiteral(" /tmp/out/ "));
    QCOMPARE(writes, 8);
}

void ObservableTest::radio_binding_goes_both_ways() {
    Observable<QString> mode{QStringLiteral("same")};
    int writes = 0;
    mode.observe([&] { ++writes; });
    QWidget group;
    auto* layout = new QVBoxLayout(&group);
    QRadioButton same{QStringLiteral("same"), &group};
    QRadioButton subfolder{QStringLiteral("subfolder"), &group};
    QRadioButton custom{QStringLiteral("custom"), &group};
    for (QRadioButton* radio : {&same, &subfolder, &custom}) {
        window::bind_choice(mode, *radio, radio->text());
        layout->addWidget(radio);
    }
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    QVERIFY(same.isChecked());
    QVERIFY(!subfolder.isChecked() && !custom.isChecked());

    window_test::click(&custom);
    QCOMPARE(mode.get(), QStringLiteral("custom"));
    QCOMPARE(writes, 1);
    window_test::click(&custom);  // already selected: no new value
    QCOMPARE(mode.get(), QStringLiteral("custom"));

    mode.set(QStringLiteral("subfolder"));
    QVERIFY(subfolder.isChecked());
    QVERIFY(!same.isChecked() && !custom.isChecked());
    QCOMPARE(writes, 2);  // the radio that went off wrote nothing back
}

void ObservableTest::slider_binding_goes_both_ways() {
    Observable<int> quality{90};
    int writes = 0;
    quality.observe([&] { ++writes; });
    QSlider slider{Qt::Horizontal};
    slider.setRange(50, 100);
    window::bind_value(quality, slider);
    QCOMPARE(slider.value(), 90);

    slider.setFocus();
    QTest::keyClick(&slider, Qt::Key_Home);
    QCOMPARE(quality.get(), 50);
    QTest::keyClick(&slider, Qt::Key_Right);
    QCOMPARE(quality.get(), 51);
    QCOMPARE(writes, 2);

    quality.set(77);
    QCOMPARE(slider.value(), 77);
    QCOMPARE(writes, 3);
}

void ObservableTest::check_box_binding_goes_both_ways() {
    Observable<bool> delete_originals{false};
    int writes = 0;
    delete_originals.observe([&] { ++writes; });
    QCheckBox box{QStringLiteral("Delete")};
    window::bind_checked(delete_originals, box);
    QVERIFY(!box.isChecked());
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    window_test::click(&box);
    QVERIFY(delete_originals.get());
    QCOMPARE(writes, 1);

    delete_originals.set(false);
    QVERIFY(!box.isChecked());
    QCOMPARE(writes, 2);
}

QTEST_MAIN(ObservableTest)
#include "observable_test.moc"
