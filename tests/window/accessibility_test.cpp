// What a screen reader announces for each control, the window used with the
// keyboard alone (the Tab order, typing, choosing and pressing), and a whole
// run set up and started through the accessibility interface alone, the way
// a screen reader or voice control drives it.

#include <memory>

#include <QAccessible>
#include <QApplication>
#include <QHash>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "app_fixture.h"
#include "conversion/heif/heif_library.h"
#include "test_images.h"
#include "window/log_view.h"
#include "window/paths.h"

using window_test::AppFixture;
using window_test::mode_text;

namespace {

// The controls a user reaches, and the progress bar, which a screen reader reads.
QHash<QString, QWidget*> announced_controls(const AppFixture& fixture)
{
    const QHash<QString, QWidget*> all = window_test::controls_of(fixture.root, fixture.app);
    QHash<QString, QWidget*> controls;
    for (const char* name : {"source entry", "source button", "same radio", "subfolder radio", "custom radio",
                             "custom entry", "custom button", "slider", "size box", "srgb box", "check box", "convert",
                             "progress", "log"}) {
        controls.insert(QLatin1String(name), all.value(QLatin1String(name)));
    }
    return controls;
}

QString accessible_name(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QStringLiteral("<no accessible interface>");
}

// The short name of `widget` in `controls`, or its class name when it is none of them.
QString name_of(const QHash<QString, QWidget*>& controls, const QWidget* widget)
{
    if (!widget) {
        return QStringLiteral("<nothing>");
    }
    const QString key = controls.key(const_cast<QWidget*>(widget));
    return key.isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : key;
}

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controls_announce_name_and_role_data();
    void controls_announce_name_and_role();
    void every_control_a_user_reaches_has_a_name();
    void slider_announces_the_quality();
    void drop_down_is_labelled_by_its_caption();
    void tab_visits_the_controls_in_reading_order_data();
    void tab_visits_the_controls_in_reading_order();
    void keyboard_alone_fills_the_window_and_converts();
    void focused_buttons_answer_space_and_enter_data();
    void focused_buttons_answer_space_and_enter();
    void assistive_technology_alone_sets_up_and_runs_a_conversion();

private:
    // Gives the window the keyboard, as the user's first click would.
    bool activate();
    // The control that Tab or Shift+Tab moves the focus to from the current one.
    QWidget* press_tab(bool backwards = false);

    const conversion::HeifLibrary heif_library;
    std::unique_ptr<AppFixture> fixture;
    QHash<QString, QWidget*> controls;
    QStringList dialogs_shown;
};

void AccessibilityTest::init()
{
    fixture = std::make_unique<AppFixture>();
    controls = announced_controls(*fixture);
    for (auto it = controls.cbegin(); it != controls.cend(); ++it) {
        QVERIFY2(it.value(), qPrintable(it.key() + " not found"));
    }
    dialogs_shown.clear();
    fixture->app.dialogs = window_test::recording_dialogs(dialogs_shown);
}

void AccessibilityTest::cleanup()
{
    controls.clear();
    fixture.reset();
}

bool AccessibilityTest::activate()
{
    fixture->root.activateWindow();
    return QTest::qWaitForWindowActive(&fixture->root);
}

QWidget* AccessibilityTest::press_tab(bool backwards)
{
    QWidget* from = fixture->root.focusWidget();
    QTest::keyClick(from ? from : &fixture->root, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
    return fixture->root.focusWidget();
}

void AccessibilityTest::controls_announce_name_and_role_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");

    // The two "Browse..." buttons say which folder they browse for; controls
    // with no text of their own get a name; the rest speak their own text.
    QTest::newRow("source entry") << "source entry"
                                  << "Folder with HEIC files" << int(QAccessible::EditableText);
    QTest::newRow("source button") << "source button"
                                   << "Browse for the folder with HEIC files" << int(QAccessible::Button);
    QTest::newRow("same radio") << "same radio" << mode_text("same") << int(QAccessible::RadioButton);
    QTest::newRow("subfolder radio") << "subfolder radio" << mode_text("subfolder") << int(QAccessible::RadioButton);
    QTest::newRow("custom radio") << "custom radio" << mode_text("custom") << int(QAccessible::RadioButton);
    QTest::newRow("custom entry") << "custom entry"
                                  << "Output folder" << int(QAccessible::EditableText);
    QTest::newRow("custom button") << "custom button"
                                   << "Browse for the output folder" << int(QAccessible::Button);
    QTest::newRow("slider") << "slider"
                            << "JPG quality" << int(QAccessible::Slider);
    // On Linux Qt names a drop-down by its choice; its caption comes as the
    // label it is labelled by (below). On Windows it keeps the name given.
#ifdef _WIN32
    QTest::newRow("size box") << "size box"
                              << "Resize" << int(QAccessible::ComboBox);
#else
    QTest::newRow("size box") << "size box"
                              << "Original size" << int(QAccessible::ComboBox);
#endif
    QTest::newRow("srgb box") << "srgb box" << window_test::srgb_text << int(QAccessible::CheckBox);
    QTest::newRow("check box") << "check box" << window_test::delete_text << int(QAccessible::CheckBox);
    QTest::newRow("convert") << "convert"
                             << "Convert" << int(QAccessible::Button);
    QTest::newRow("progress") << "progress"
                              << "Conversion progress" << int(QAccessible::ProgressBar);
    QTest::newRow("log") << "log"
                         << "Conversion log" << int(QAccessible::EditableText);
}

void AccessibilityTest::controls_announce_name_and_role()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(int, role);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(controls[control]);
    QVERIFY(face);

    QCOMPARE(face->text(QAccessible::Name), name);
    QCOMPARE(int(face->role()), role);
}

void AccessibilityTest::every_control_a_user_reaches_has_a_name()
{
    // Whatever takes the focus or shows the state of a run must have something
    // a screen reader can say; a control added later must join the table above.
    QStringList names;
    for (QWidget* widget : fixture->root.findChildren<QWidget*>()) {
        const bool reachable = widget->focusPolicy() != Qt::NoFocus && !widget->focusProxy();
        if (!reachable && !qobject_cast<QProgressBar*>(widget)) {
            continue;
        }
        const QString name = accessible_name(widget);
        QVERIFY2(!name.trimmed().isEmpty(), qPrintable(name_of(controls, widget) + " has no accessible name"));
        names << name;
    }
    // The sweep found the controls of the table, and no two of them sound alike.
    QCOMPARE(names.size(), controls.size());
    names.removeDuplicates();
    QCOMPARE(names.size(), controls.size());
}

void AccessibilityTest::slider_announces_the_quality()
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(controls["slider"]);
    QAccessibleValueInterface* value = face->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->currentValue().toInt(), 90);
    QCOMPARE(value->minimumValue().toInt(), 50);
    QCOMPARE(value->maximumValue().toInt(), 100);

    fixture->app.quality.set(64);
    QCOMPARE(value->currentValue().toInt(), 64);
}

void AccessibilityTest::drop_down_is_labelled_by_its_caption()
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(controls["size box"]);
    QStringList labels;
    for (const auto& [other, relation] : face->relations(QAccessible::Label)) {
        labels << other->text(QAccessible::Name);
    }
    QCOMPARE(labels, QStringList{"Resize:"});

    fixture->app.max_size.set(2048);
    QCOMPARE(face->text(QAccessible::Value), QStringLiteral("2048 pixels"));
}

void AccessibilityTest::tab_visits_the_controls_in_reading_order_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("order");

    // A radio group is one stop, at its selected button; arrow keys move
    // within it. The custom folder's controls are stops only while enabled.
    const QStringList head{"source entry", "source button"};
    const QStringList tail{"slider", "size box", "srgb box", "check box", "convert", "log"};
    QTest::newRow("same folder") << "same" << head + QStringList{"same radio"} + tail;
    QTest::newRow("subfolder") << "subfolder" << head + QStringList{"subfolder radio"} + tail;
    QTest::newRow("custom folder") << "custom"
                                   << head + QStringList{"custom radio", "custom entry", "custom button"} + tail;
}

void AccessibilityTest::tab_visits_the_controls_in_reading_order()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, order);
    window_test::click(window_test::mode_radio(fixture->root, mode));
    QVERIFY(activate());
    controls[order.first()]->setFocus(Qt::OtherFocusReason);

    QStringList forwards{name_of(controls, fixture->root.focusWidget())};
    for (qsizetype i = 0; i < order.size(); ++i) {
        forwards << name_of(controls, press_tab());
    }
    // Past the last stop the focus comes round to the first: no trap.
    QCOMPARE(forwards, order + QStringList{order.first()});

    QStringList backwards;
    for (qsizetype i = 0; i < order.size(); ++i) {
        backwards.prepend(name_of(controls, press_tab(true)));
    }
    QCOMPARE(backwards, order);
}

void AccessibilityTest::keyboard_alone_fills_the_window_and_converts()
{
    window::HeicToJpgApp& app = fixture->app;
    QVERIFY(activate());
    // The window opens with the focus in its first control.
    QCOMPARE(name_of(controls, QApplication::focusWidget()), QStringLiteral("source entry"));

    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("/no/such/photos"));
    QCOMPARE(app.source_folder.get(), QStringLiteral("/no/such/photos"));
    press_tab();  // "Browse..."
    press_tab();  // the selected radio button
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(app.output_mode.get(), QStringLiteral("subfolder"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(app.output_mode.get(), QStringLiteral("custom"));
    QVERIFY(app.custom_entry->isEnabled());
    QCOMPARE(name_of(controls, press_tab()), QStringLiteral("custom entry"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("/tmp/jpg"));
    QCOMPARE(app.custom_output.get(), QStringLiteral("/tmp/jpg"));
    press_tab();  // "Browse..." of the output folder
    QCOMPARE(name_of(controls, press_tab()), QStringLiteral("slider"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QCOMPARE(app.quality.get(), 100);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QCOMPARE(app.quality.get(), 99);
    QCOMPARE(app.quality_label->text(), QStringLiteral("99"));
    QCOMPARE(name_of(controls, press_tab()), QStringLiteral("size box"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(app.max_size.get(), 4096);
    QCOMPARE(name_of(controls, press_tab()), QStringLiteral("srgb box"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(app.srgb.get());
    QCOMPARE(name_of(controls, press_tab()), QStringLiteral("check box"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(app.delete_originals.get());
    QCOMPARE(name_of(controls, press_tab()), QStringLiteral("convert"));
    QVERIFY(dialogs_shown.isEmpty());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    // "Convert" ran its checks: the typed folder does not exist.
    QCOMPARE(dialogs_shown, QStringList{"error|Invalid folder|Please choose a valid source folder."});
}

void AccessibilityTest::focused_buttons_answer_space_and_enter_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("dialog");

    const QString convert_check = QStringLiteral("error|Invalid folder|Please choose a valid source folder.");
    QTest::newRow("Convert, Space") << "convert" << int(Qt::Key_Space) << convert_check;
    QTest::newRow("Convert, Return") << "convert" << int(Qt::Key_Return) << convert_check;
    QTest::newRow("Convert, keypad Enter") << "convert" << int(Qt::Key_Enter) << convert_check;
    QTest::newRow("source Browse, Space")
        << "source button" << int(Qt::Key_Space) << "chooser|Select folder with HEIC files";
    QTest::newRow("source Browse, Return")
        << "source button" << int(Qt::Key_Return) << "chooser|Select folder with HEIC files";
    QTest::newRow("output Browse, Return") << "custom button" << int(Qt::Key_Return) << "chooser|Select output folder";
}

void AccessibilityTest::focused_buttons_answer_space_and_enter()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QString, dialog);
    window_test::click(window_test::mode_radio(fixture->root, QStringLiteral("custom")));
    QVERIFY(activate());
    controls[button]->setFocus(Qt::TabFocusReason);

    QTest::keyClick(controls[button], Qt::Key(key));

    QCOMPARE(dialogs_shown, QStringList{dialog});
    // Enter presses the focused button only; elsewhere it does nothing.
    dialogs_shown.clear();
    for (const char* other : {"source entry", "slider", "check box", "log"}) {
        controls[other]->setFocus(Qt::TabFocusReason);
        QTest::keyClick(controls[other], Qt::Key(key == Qt::Key_Space ? Qt::Key_Return : key));
    }
    QCOMPARE(dialogs_shown, QStringList());
}

void AccessibilityTest::assistive_technology_alone_sets_up_and_runs_a_conversion()
{
    window::HeicToJpgApp& app = fixture->app;
    test_images::TempFolder temp;
    std::filesystem::create_directory(temp / "photos");
    test_images::write_heic(temp / "photos" / "IMG_1.heic", {});
    test_images::write_heic(temp / "photos" / "IMG_2.HEIF", {});
    const QString photos = window::to_qstring(temp / "photos");
    const QString output = window::to_qstring(temp / "converted");

    // The source folder, as AT-SPI's SetTextContents sets it: the whole text
    // replaced through the editable-text interface.
    QAccessibleInterface* source = QAccessible::queryAccessibleInterface(controls["source entry"]);
    QVERIFY(source->editableTextInterface());
    source->editableTextInterface()->replaceText(0, source->textInterface()->characterCount(), photos);
    QCOMPARE(app.source_folder.get(), photos);

    // "Choose a folder..." through the radio's own action, which sends no click.
    QAccessibleActionInterface* custom_radio =
        QAccessible::queryAccessibleInterface(controls["custom radio"])->actionInterface();
    QVERIFY(custom_radio->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    custom_radio->doAction(QAccessibleActionInterface::toggleAction());
    QCOMPARE(app.output_mode.get(), QStringLiteral("custom"));
    QVERIFY(app.custom_entry->isEnabled());
    QVERIFY(app.custom_button->isEnabled());

    // The output folder through the entry's value.
    QAccessibleInterface* custom_entry = QAccessible::queryAccessibleInterface(controls["custom entry"]);
    QVERIFY(!(custom_entry->state().disabled));
    custom_entry->setText(QAccessible::Value, output);
    QCOMPARE(app.custom_output.get(), output);

    // "Convert" through its press action.
    QAccessibleActionInterface* convert = QAccessible::queryAccessibleInterface(controls["convert"])->actionInterface();
    QVERIFY(convert->actionNames().contains(QAccessibleActionInterface::pressAction()));
    convert->doAction(QAccessibleActionInterface::pressAction());

    const QString summary = QStringLiteral("Done. Converted 2 file(s), 0 failed.\nSaved to: ") + output;
    QTRY_COMPARE_WITH_TIMEOUT(dialogs_shown, QStringList{"info|Conversion complete|" + summary}, 60000);
    QCOMPARE(app.log->toPlainText(), QStringLiteral("OK  IMG_1.heic\nOK  IMG_2.HEIF\n") + summary + '\n');
    QVERIFY(std::filesystem::is_regular_file(temp / "converted" / "IMG_1.jpg"));
    QVERIFY(std::filesystem::is_regular_file(temp / "converted" / "IMG_2.jpg"));
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
