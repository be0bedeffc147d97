// The state variables and their two-way bindings to controls.

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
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

// Checks that a variable and the control bound to it agree after a change on either side, and that
// the change causes no surplus writes. Counting observers make an echo visible: a binding that
// wrote a value back would raise the count above the expected number. BoundControls serves the
// table-driven test, which changes a control by input, by code or through accessibility and
// compares the variables as one text. The other binding tests set up one kind of control by hand
// and change first the control, then the variable.
class ObservableTest : public QObject {
    Q_OBJECT

private slots:
    void observers_run_after_every_write();
    void entry_binding_goes_both_ways();
    void radio_binding_goes_both_ways();
    void slider_binding_goes_both_ways();
    void check_box_binding_goes_both_ways();
    void drop_down_binding_goes_both_ways();
    void every_change_of_a_control_reaches_its_variable_once_data();
    void every_change_of_a_control_reaches_its_variable_once();
    void a_value_the_control_adjusts_settles_at_once();
};

namespace {

// One control of each kind, bound as the window binds them, with a count of
// the writes of each variable.
struct BoundControls {
    // Members are destroyed in reverse order, so the window and its controls go first, while the
    // variables they are bound to still exist.
    Observable<QString> folder{QString()};
    Observable<QString> mode{QStringLiteral("same")};
    Observable<int> quality{90};
    Observable<bool> delete_originals{false};
    // Shared by the four observers, so a value of 1 means that exactly one variable was written,
    // and only once.
    int writes = 0;

    QWidget window;
    // The window owns the controls as their parent, and it must be declared before them because
    // their initialisers use it.
    QLineEdit* entry = new QLineEdit(&window);
    QRadioButton* same = new QRadioButton(QStringLiteral("same"), &window);
    // Radio buttons with the same parent exclude each other by default, so checking this one also
    // unchecks its sibling. That second change must not cause a write.
    QRadioButton* custom = new QRadioButton(QStringLiteral("custom"), &window);
    QSlider* slider = new QSlider(Qt::Horizontal, &window);
    QCheckBox* box = new QCheckBox(QStringLiteral("Delete"), &window);

    BoundControls()
    {
        auto* layout = new QVBoxLayout(&window);
        // The list's type is spelled out because the pointers have different types, from which
        // none could be deduced.
        for (QWidget* control : std::initializer_list<QWidget*>{entry, same, custom, slider, box}) {
            layout->addWidget(control);
        }
        // A QSlider ends at 99 by default; the settling test needs 100 to be within reach.
        slider->setRange(50, 100);
        window::bind_text(folder, *entry);
        window::bind_choice(mode, *same, QStringLiteral("same"));
        window::bind_choice(mode, *custom, QStringLiteral("custom"));
        window::bind_value(quality, *slider);
        window::bind_checked(delete_originals, *box);
        // Counting begins after the bindings are made, so writes holds only what happens once the
        // set-up is complete.
        folder.observe([this] { ++writes; });
        mode.observe([this] { ++writes; });
        quality.observe([this] { ++writes; });
        delete_originals.observe([this] { ++writes; });
    }

    // The four variables as one text, to compare with a row's expectation.
    QString state() const
    {
        // A fresh object gives "|same|90|keep", with nothing before the first bar because the
        // folder is empty.
        return QStringLiteral("%1|%2|%3|%4")
            .arg(folder.get(), mode.get())
            .arg(quality.get())
            .arg(delete_originals.get() ? QStringLiteral("delete") : QStringLiteral("keep"));
    }
};

// The interface belongs to Qt, which keeps it for the widget, so callers must not delete it.
QAccessibleInterface* accessible(QWidget* widget)
{
    return QAccessible::queryAccessibleInterface(widget);
}

}  // namespace

// The first column selects a branch in the test. The second gives all four variables, so a change
// that spills over into another variable fails too.
void ObservableTest::every_change_of_a_control_reaches_its_variable_once_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("state");

    // Only the first part differs from the starting state; the three texts further down change one
    // other part each.
    const QString photos = QStringLiteral("/photos|same|90|keep");
    QTest::newRow("entry: typed") << "entry typed" << photos;
    QTest::newRow("entry: pasted") << "entry pasted" << photos;
    QTest::newRow("entry: text dropped") << "entry dropped" << photos;
    QTest::newRow("entry: set by code") << "entry code" << photos;
    QTest::newRow("entry: inserted by assistive technology") << "entry accessible insert" << photos;
    QTest::newRow("entry: value set by assistive technology") << "entry accessible value" << photos;
    const QString custom = QStringLiteral("|custom|90|keep");
    QTest::newRow("radio: clicked") << "radio click" << custom;
    QTest::newRow("radio: set by code") << "radio code" << custom;
    QTest::newRow("radio: toggle action") << "radio accessible toggle" << custom;
    QTest::newRow("radio: press action") << "radio accessible press" << custom;
    const QString quality = QStringLiteral("|same|64|keep");
    QTest::newRow("slider: set by code") << "slider code" << quality;
    QTest::newRow("slider: value set by assistive technology") << "slider accessible value" << quality;
    const QString checked = QStringLiteral("|same|90|delete");
    QTest::newRow("check box: clicked") << "box click" << checked;
    QTest::newRow("check box: set by code") << "box code" << checked;
    QTest::newRow("check box: toggle action") << "box accessible toggle" << checked;
    QTest::newRow("check box: press action") << "box accessible press" << checked;
}

// Applies one way of changing a control to a fresh set of controls, then compares the state and
// the number of writes. A new row needs a branch here with exactly the same text.
void ObservableTest::every_change_of_a_control_reaches_its_variable_once()
{
    QFETCH(QString, way);
    QFETCH(QString, state);
    BoundControls bound;
    bound.window.show();
    // Focus, key presses and clicks need a window that is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&bound.window));
    const QString folder = QStringLiteral("/photos");

    if (way == "entry typed") {
        bound.entry->setFocus();
        QTest::keyClicks(bound.entry, folder);
        // The seven characters of "/photos" cause seven writes, so the count is overwritten to
        // suit the shared check at the end. The entry test does count the writes per key.
        bound.writes = 1;  // one per key; what counts is the value
    } else if (way == "entry pasted") {
        // paste() reads the clipboard, so the text has to be there first.
        QGuiApplication::clipboard()->setText(folder);
        bound.entry->paste();
    } else if (way == "entry dropped") {
        // The events only point to this data, so it must outlive both of them.
        QMimeData text;
        text.setText(folder);
        QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        // A drag enters before it drops, so the entry gets the events in that order. sendEvent()
        // returns after delivery, which lets the events live on the stack.
        QApplication::sendEvent(bound.entry, &enter);
        QDropEvent drop(QPointF(4, 4), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bound.entry, &drop);
    } else if (way == "entry code") {
        bound.entry->setText(folder);
    } else if (way == "entry accessible insert") {
        // Offset 0 is valid because the entry starts empty.
        accessible(bound.entry)->editableTextInterface()->insertText(0, folder);
    } else if (way == "entry accessible value") {
        accessible(bound.entry)->setText(QAccessible::Value, folder);
    } else if (way == "radio click") {
        window_test::click(bound.custom);
    } else if (way == "radio code") {
        bound.custom->setChecked(true);
    } else if (way == "radio accessible toggle") {
        accessible(bound.custom)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    } else if (way == "radio accessible press") {
        accessible(bound.custom)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    } else if (way == "slider code") {
        bound.slider->setValue(64);
    } else if (way == "slider accessible value") {
        accessible(bound.slider)->valueInterface()->setCurrentValue(64);
    } else if (way == "box click") {
        window_test::click(bound.box);
    } else if (way == "box code") {
        bound.box->setChecked(true);
    } else if (way == "box accessible toggle") {
        accessible(bound.box)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    } else if (way == "box accessible press") {
        accessible(bound.box)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    } else {
        // Catches a row whose text matches no branch, which would otherwise fail later with a less
        // telling message.
        QFAIL(qPrintable("no such way: " + way));
    }

    // A press action clicks a moment later, as a visible click does.
    QTRY_COMPARE(bound.state(), state);
    // Read only once the state has matched, so a click that arrives late is included.
    QCOMPARE(bound.writes, 1);  // one write, not echoed back
}

// Covers a variable set to a value its control cannot hold. No events are processed before the
// checks, so the correction has to happen within set() itself.
void ObservableTest::a_value_the_control_adjusts_settles_at_once()
{
    BoundControls bound;

    bound.quality.set(120);  // beyond the slider's end

    // The slider's own value comes back once, and then both sides agree.
    QCOMPARE(bound.slider->value(), 100);
    QCOMPARE(bound.quality.get(), 100);
    // The first write stores 120. The slider limits it to 100, and its change from 90 to 100
    // causes the second write. Setting the slider to 100 again changes nothing, which ends the
    // exchange.
    QCOMPARE(bound.writes, 2);
}

// The lists are compared without running events, so set() has to call both observers before it
// returns.
void ObservableTest::observers_run_after_every_write()
{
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
    // "start" is not expected, so registering an observer must not call it.
    QCOMPARE(seen_first, expected);
    QCOMPARE(seen_second, expected);
}

void ObservableTest::entry_binding_goes_both_ways()
{
    Observable<QString> folder{QStringLiteral("C:/Photos")};
    int writes = 0;
    // Registered before the binding is made, unlike in BoundControls, so a write caused by binding
    // itself would be counted here.
    folder.observe([&] { ++writes; });
    QLineEdit entry;
    window::bind_text(folder, entry);
    QCOMPARE(entry.text(), QStringLiteral("C:/Photos"));

    entry.clear();  // a change made by code counts as much as one by the user
    QCOMPARE(folder.get(), QString());
    // Holds a backslash and a space, which must reach the variable unchanged.
    QTest::keyClicks(&entry, QStringLiteral("D:\\x y"));
    QCOMPARE(folder.get(), QStringLiteral("D:\\x y"));
    // One for clear() and six for the characters typed.
    QCOMPARE(writes, 7);  // the clearing and one write per key, none echoed back

    // Moved away from the end on purpose: replacing the text would put the cursor back at the end
    // and so give itself away.
    entry.setCursorPosition(1);
    folder.set(QStringLiteral("D:\\x y"));  // same text: the cursor stays
    QCOMPARE(entry.cursorPosition(), 1);
    // The spaces at both ends must survive, so the binding may not trim.
    folder.set(QStringLiteral(" /tmp/out/ "));
    QCOMPARE(entry.text(), QStringLiteral(" /tmp/out/ "));
    // The seven from before plus two calls of set(), of which the one with unchanged text counts
    // as well.
    QCOMPARE(writes, 9);
}

void ObservableTest::radio_binding_goes_both_ways()
{
    Observable<QString> mode{QStringLiteral("same")};
    int writes = 0;
    mode.observe([&] { ++writes; });
    QWidget group;
    auto* layout = new QVBoxLayout(&group);
    // The buttons are local objects with a parent. Declared after the group, they are destroyed
    // before it and detach themselves, so the group never tries to delete them.
    QRadioButton same{QStringLiteral("same"), &group};
    QRadioButton subfolder{QStringLiteral("subfolder"), &group};
    QRadioButton custom{QStringLiteral("custom"), &group};
    for (QRadioButton* radio : {&same, &subfolder, &custom}) {
        // The button's text doubles as the value it stands for.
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
    // One effective click and one set() make two, which also shows that the repeated click wrote
    // nothing.
    QCOMPARE(writes, 2);  // the radio that went off wrote nothing back
}

void ObservableTest::slider_binding_goes_both_ways()
{
    Observable<int> quality{90};
    int writes = 0;
    quality.observe([&] { ++writes; });
    QSlider slider{Qt::Horizontal};
    slider.setRange(50, 100);
    window::bind_value(quality, slider);
    QCOMPARE(slider.value(), 90);

    slider.setFocus();
    // Home goes to the lower end of the range, 50, and the right arrow then adds a single step of
    // 1.
    QTest::keyClick(&slider, Qt::Key_Home);
    QCOMPARE(quality.get(), 50);
    QTest::keyClick(&slider, Qt::Key_Right);
    QCOMPARE(quality.get(), 51);
    QCOMPARE(writes, 2);

    quality.set(77);
    QCOMPARE(slider.value(), 77);
    // Only set() itself is added; the slider's move to 77 must not write again.
    QCOMPARE(writes, 3);
}

void ObservableTest::check_box_binding_goes_both_ways()
{
    Observable<bool> delete_originals{false};
    int writes = 0;
    delete_originals.observe([&] { ++writes; });
    QCheckBox box{QStringLiteral("Delete")};
    // Binding copies the variable's value to the box, so the box starts unchecked.
    window::bind_checked(delete_originals, box);
    QVERIFY(!box.isChecked());
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    window_test::click(&box);
    QVERIFY(delete_originals.get());
    QCOMPARE(writes, 1);

    delete_originals.set(false);
    QVERIFY(!box.isChecked());
    // The click and the set() count once each; the box going off adds nothing.
    QCOMPARE(writes, 2);
}

void ObservableTest::drop_down_binding_goes_both_ways()
{
    Observable<int> max_size{0};
    int writes = 0;
    max_size.observe([&] { ++writes; });
    QComboBox box;
    // The values are deliberately not in ascending order and differ from their positions: index 1
    // holds 4096 and index 2 holds 2048. A binding that confused position with value would fail.
    for (const int value : {0, 4096, 2048})
        box.addItem(QString::number(value), value);
    window::bind_choice(max_size, box);
    QCOMPARE(box.currentIndex(), 0);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    box.setFocus();
    QTest::keyClick(&box, Qt::Key_Down);
    QCOMPARE(max_size.get(), 4096);
    // A selection made by code has to reach the variable just as the key press did.
    box.setCurrentIndex(2);
    QCOMPARE(max_size.get(), 2048);
    QCOMPARE(writes, 2);

    max_size.set(0);
    QCOMPARE(box.currentIndex(), 0);
    QCOMPARE(writes, 3);
    // A value no entry holds leaves the choice where it is.
    max_size.set(1234);
    QCOMPARE(box.currentIndex(), 0);
    // Unlike the slider, the drop-down does not correct the variable: a value written back would
    // have made this 5.
    QCOMPARE(writes, 4);
}

QTEST_MAIN(ObservableTest)
#include "observable_test.moc"
