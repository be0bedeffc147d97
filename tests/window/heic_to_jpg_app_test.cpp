// The main window's start state, its actions and its log.

#include <algorithm>
#include <memory>

#include <QComboBox>
#include <QGroupBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include "app_fixture.h"
#include "window/log_view.h"

using window_test::AppFixture;
using window_test::click;
using window_test::mode_radio;

// Drives the converter's main window through its real controls and checks that widgets and
// variables agree afterwards. Qt Test runs init and cleanup around each test function, and around
// each row of one that has a table, so a test starts from a freshly built window and leaves
// nothing to the next. A slot whose name ends in _data fills the table for the slot it is named
// after, which fetches one row per run. The tests click, type or write a variable on one side,
// then read the other. Together they cover the start state, the output mode, the quality, the
// folders and the log.
class HeicToJpgAppTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void starts_in_its_default_state();
    void shows_every_text_data();
    void shows_every_text();
    void custom_row_follows_output_mode_data();
    void custom_row_follows_output_mode();
    void size_box_offers_the_long_edges();
    void quality_label_follows_quality_data();
    void quality_label_follows_quality();
    void typed_folders_are_the_variables_values();
    void folder_choosers_store_the_path_data();
    void folder_choosers_store_the_path();
    void log_line_appends_text_and_a_line_break_data();
    void log_line_appends_text_and_a_line_break();
    void log_keeps_its_last_line_in_view();

private:
    // Held by pointer so that the window can be built and destroyed once per row, while this test
    // object lives through the whole run.
    std::unique_ptr<AppFixture> fixture;
};

void HeicToJpgAppTest::init()
{
    fixture = std::make_unique<AppFixture>();
}

void HeicToJpgAppTest::cleanup()
{
    // Destroys the window now. Left to the assignment in init, the new fixture would be built
    // before the old one went, and two windows would exist at once.
    fixture.reset();
}

void HeicToJpgAppTest::starts_in_its_default_state()
{
    // Only what no action shows: the start state of the variables, the radio
    // buttons, the custom row, the slider, the check box, "Convert" and the
    // log's content shows in the tests of what changes them.
    QWidget& root = fixture->root;
    window::HeicToJpgApp& app = fixture->app;

    QCOMPARE(root.windowTitle(), QStringLiteral("HEIC to JPG Converter"));
    QCOMPARE(root.size(), QSize(560, 420));
    // QWIDGETSIZE_MAX is Qt's own default, so this says that no upper limit is set and the window
    // can be enlarged.
    QCOMPARE(root.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    auto* frame_out = root.findChild<QGroupBox*>(QStringLiteral("frame_out"));
    // QVERIFY returns from the test on failure, so a missing box is reported here and not
    // dereferenced on the next line.
    QVERIFY(frame_out);
    QCOMPARE(frame_out->title(), QStringLiteral("Save converted JPGs"));
    QCOMPARE(app.quality_label->text(), QStringLiteral("90"));  // before any write of quality
    // A QProgressBar without progress holds a value one below its minimum, -1 for a minimum of 0.
    // A value equal to the minimum would already count as progress of 0%.
    QVERIFY(app.progress->value() < app.progress->minimum());   // no progress shown
    QCOMPARE(app.log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(app.log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

void HeicToJpgAppTest::size_box_offers_the_long_edges()
{
    const QComboBox* box = fixture->app.size_box;
    QStringList texts;
    QList<int> sizes;
    for (int i = 0; i < box->count(); ++i) {
        texts << box->itemText(i);
        sizes << box->itemData(i).toInt();
    }
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments. Texts and sizes are gathered by the same index, so entry 1 must pair "4096
    // pixels" with 4096.
    QCOMPARE(texts, (QStringList{"Original size", "4096 pixels", "3840 pixels", "2560 pixels", "2048 pixels",
                                 "1920 pixels", "1600 pixels", "1280 pixels"}));
    QCOMPARE(sizes, (QList<int>{0, 4096, 3840, 2560, 2048, 1920, 1600, 1280}));
    // The photo's own size and colours by default.
    QCOMPARE(box->currentText(), QStringLiteral("Original size"));
    // The variable's 0 is the number stored with "Original size", so the box and the variable
    // start out in agreement.
    QCOMPARE(fixture->app.max_size.get(), 0);
    QVERIFY(!fixture->app.srgb.get());
}

void HeicToJpgAppTest::shows_every_text_data()
{
    QTest::addColumn<QString>("text");
    // The exact number of buttons and of labels with this text. The 0 in the other column matters
    // too: a caption that turned up as a button as well would fail its row.
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("labels");

    QTest::newRow("source caption") << "Folder with HEIC files:" << 0 << 1;
    QTest::newRow("both browse buttons") << "Browse..." << 2 << 0;
    QTest::newRow("same folder") << "Same folder as the HEIC files" << 1 << 0;
    QTest::newRow("subfolder") << "A 'JPG' subfolder inside the source folder" << 1 << 0;
    QTest::newRow("custom folder") << "Choose a folder..." << 1 << 0;
    QTest::newRow("quality caption") << "JPG quality:" << 0 << 1;
    QTest::newRow("size caption") << "Resize:" << 0 << 1;
    QTest::newRow("srgb") << "Convert colours to sRGB (for the web)" << 1 << 0;
    QTest::newRow("delete originals") << "Delete original HEIC files after a successful conversion" << 1 << 0;
    QTest::newRow("convert") << "Convert" << 1 << 0;
}

void HeicToJpgAppTest::shows_every_text()
{
    QFETCH(QString, text);
    QFETCH(int, buttons);
    QFETCH(int, labels);
    // Generic because the two searches return lists of different pointer types. The cast is needed
    // since count_if gives a wider type and QCOMPARE wants the same type on both sides.
    const auto count = [&](auto widgets) {
        return static_cast<int>(std::count_if(widgets.begin(), widgets.end(), [&](const QWidget* widget) {
            return window_test::text_of(widget) == text;
        }));
    };
    // QAbstractButton is the common base of push buttons, radio buttons and check boxes, so one
    // recursive search covers them all.
    QCOMPARE(count(fixture->root.findChildren<QAbstractButton*>()), buttons);
    QCOMPARE(count(fixture->root.findChildren<QLabel*>()), labels);
}

void HeicToJpgAppTest::custom_row_follows_output_mode_data()
{
    // Modes clicked in this order; "enabled" is the state of the custom row after the last click.
    QTest::addColumn<QStringList>("selections");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("custom") << QStringList{"custom"} << true;
    QTest::newRow("custom, then same") << QStringList{"custom", "same"} << false;
    QTest::newRow("custom, then subfolder") << QStringList{"custom", "subfolder"} << false;
    QTest::newRow("custom, same, custom again") << QStringList{"custom", "same", "custom"} << true;
    // A second click on a selected radio button must not switch it off.
    QTest::newRow("custom selected twice") << QStringList{"custom", "custom"} << true;
    QTest::newRow("same selected again") << QStringList{"same"} << false;
    QTest::newRow("subfolder") << QStringList{"subfolder"} << false;
}

void HeicToJpgAppTest::custom_row_follows_output_mode()
{
    QFETCH(QStringList, selections);
    QFETCH(bool, enabled);
    window::HeicToJpgApp& app = fixture->app;
    // The blank at the end would reveal any trimming on the way. The value is set before the first
    // click, while the custom row is still disabled.
    app.custom_output.set(QStringLiteral("E:/converted "));

    for (const QString& mode : selections) {
        click(mode_radio(fixture->root, mode));
    }

    // Each row needs at least one selection, as last() may not be called on an empty list.
    QCOMPARE(app.output_mode.get(), selections.last());
    QCOMPARE(app.custom_entry->isEnabled(), enabled);
    QCOMPARE(app.custom_button->isEnabled(), enabled);
    // In the other modes the row is disabled, not hidden.
    QVERIFY(app.custom_row->isVisible());
    // Switching modes never touches the custom folder.
    QCOMPARE(app.custom_entry->text(), QStringLiteral("E:/converted "));
    QCOMPARE(app.custom_output.get(), QStringLiteral("E:/converted "));
}

void HeicToJpgAppTest::quality_label_follows_quality_data()
{
    // How the quality is changed. For the two keys the value is the end of the slider's range, so
    // those rows also pin the range to 50 to 100.
    QTest::addColumn<QString>("move");
    QTest::addColumn<int>("value");

    QTest::newRow("Home key: left end") << "Home" << 50;
    QTest::newRow("End key: right end") << "End" << 100;
    QTest::newRow("dragged to 73") << "drag" << 73;
    QTest::newRow("dragged to 99") << "drag" << 99;
    QTest::newRow("variable written") << "write" << 64;
}

void HeicToJpgAppTest::quality_label_follows_quality()
{
    QFETCH(QString, move);
    QFETCH(int, value);
    window::HeicToJpgApp& app = fixture->app;
    auto* slider = fixture->root.findChild<QSlider*>();

    if (move == QLatin1String("Home") || move == QLatin1String("End")) {
        slider->setFocus();
        QTest::keyClick(slider, move == QLatin1String("Home") ? Qt::Key_Home : Qt::Key_End);
    } else if (move == QLatin1String("drag")) {
        // The value follows the position at once only while the slider's tracking is on, which is
        // Qt's default.
        slider->setSliderPosition(value);  // what dragging the handle does
    } else {
        // The opposite direction: the variable changes first and the slider has to follow.
        app.quality.set(value);
    }

    // Whichever side began the change, all three must agree: a drag to 73 gives 73, 73 and "73".
    QCOMPARE(app.quality.get(), value);
    QCOMPARE(slider->value(), value);
    QCOMPARE(app.quality_label->text(), QString::number(value));
}

void HeicToJpgAppTest::typed_folders_are_the_variables_values()
{
    window::HeicToJpgApp& app = fixture->app;
    QTest::keyClicks(window_test::source_entry(fixture->root), QStringLiteral(" C:\\My Photos "));
    QCOMPARE(app.source_folder.get(), QStringLiteral(" C:\\My Photos "));

    // The custom entry is disabled until its mode is selected, and a disabled widget takes no
    // typed keys.
    click(mode_radio(fixture->root, QStringLiteral("custom")));
    QTest::keyClicks(app.custom_entry, QStringLiteral("/tmp/jpg"));
    QCOMPARE(app.custom_output.get(), QStringLiteral("/tmp/jpg"));
}

void HeicToJpgAppTest::folder_choosers_store_the_path_data()
{
    QTest::addColumn<bool>("output");  // the custom folder's chooser, else the source's
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("after");

    QTest::newRow("source chosen") << false << ""
                                   << "/home/me/Photos 2024/"
                                   << "/home/me/Photos 2024/";
    QTest::newRow("source replaced, unchanged") << false << "C:/old"
                                                << "C:\\Users\\me\\HEIC "
                                                << "C:\\Users\\me\\HEIC ";
    QTest::newRow("source cancelled when empty") << false << ""
                                                 << ""
                                                 << "";
    // An empty "chosen" is the cancelled dialog, so "after" repeats "before".
    QTest::newRow("source cancelled keeps its text") << false << "C:/old"
                                                     << ""
                                                     << "C:/old";
    QTest::newRow("output chosen") << true << ""
                                   << "/tmp/out"
                                   << "/tmp/out";
    QTest::newRow("output cancelled keeps its text") << true << "D:/jpg"
                                                     << ""
                                                     << "D:/jpg";
}

void HeicToJpgAppTest::folder_choosers_store_the_path()
{
    QFETCH(bool, output);
    QFETCH(QString, before);
    QFETCH(QString, chosen);
    QFETCH(QString, after);
    window::HeicToJpgApp& app = fixture->app;
    window::Observable<QString>& variable = output ? app.custom_output : app.source_folder;
    QLineEdit* entry = output ? app.custom_entry : window_test::source_entry(fixture->root);
    variable.set(before);

    QStringList titles;
    QList<QWidget*> parents;
    // Stands in for the real dialog, which would wait for a user, and records what it was asked.
    // It refers to locals of this test, so it may be called only until the function returns.
    app.dialogs.choose_folder = [&](QWidget* parent, const QString& title) {
        parents << parent;
        titles << title;
        return chosen;
    };
    if (output) {
        click(mode_radio(fixture->root, QStringLiteral("custom")));
        click(app.custom_button);
    } else {
        click(window_test::source_button(fixture->root));
    }

    // A list of exactly one title also proves that the chooser was opened just once.
    QCOMPARE(titles, QStringList{output ? "Select output folder" : "Select folder with HEIC files"});
    QCOMPARE(parents, QList<QWidget*>{&fixture->root});
    QCOMPARE(variable.get(), after);
    QCOMPARE(entry->text(), after);
}

void HeicToJpgAppTest::log_line_appends_text_and_a_line_break_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("content");

    QTest::newRow("one line") << QStringList{"OK  a.heic"} << "OK  a.heic\n";
    QTest::newRow("in order") << QStringList{"OK  a.heic", "FAIL b.HEIF: bad"} << "OK  a.heic\nFAIL b.HEIF: bad\n";
    QTest::newRow("one break gives two lines") << QStringList{"Done. Converted 1 file(s), 0 failed.\nSaved to: /x"}
                                               << "Done. Converted 1 file(s), 0 failed.\nSaved to: /x\n";
    QTest::newRow("empty text gives an empty line") << QStringList{""} << "\n";
    // Catches a log that adds a break only between lines when it already has content: that would
    // lose the empty first line.
    QTest::newRow("empty first line is kept") << QStringList{"", "b"} << "\nb\n";
    QTest::newRow("empty line between") << QStringList{"a", "", "b"} << "a\n\nb\n";
    QTest::newRow("trailing blanks kept") << QStringList{"FAIL c.heic: "} << "FAIL c.heic: \n";
}

void HeicToJpgAppTest::log_line_appends_text_and_a_line_break()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, content);
    window::HeicToJpgApp& app = fixture->app;

    for (const QString& text : texts) {
        app.log_line(text);
    }

    // The plain text has one break per block boundary, so the final break means that an empty
    // block follows the last text.
    QCOMPARE(app.log->toPlainText(), content);
    QVERIFY(app.log->isReadOnly());
}

void HeicToJpgAppTest::log_keeps_its_last_line_in_view()
{
    window::HeicToJpgApp& app = fixture->app;
    constexpr int lines = 5000;
    for (int i = 0; i < lines; ++i) {
        app.log_line(QStringLiteral("OK  photo_%1.heic").arg(i));
    }

    // Blocks count from 0: the 5000 lines fill blocks 0 to 4999, and the last break opens an empty
    // block 5000. Block 4999 is therefore the last one with text.
    QTextBlock last = app.log->document()->findBlockByNumber(lines - 1);
    QCOMPARE(last.text(), QStringLiteral("OK  photo_%1.heic").arg(lines - 1));
    const QRect viewport = app.log->viewport()->rect();
    QVERIFY(viewport.contains(app.log->cursorRect(QTextCursor(last))));
    // With the first line out of view the log must really have scrolled; otherwise the check above
    // would also pass for a log that fits whole.
    QVERIFY(!viewport.contains(app.log->cursorRect(QTextCursor(app.log->document()->firstBlock()))));

    // The user cannot type into it.
    const int characters = app.log->document()->characterCount();
    app.log->setFocus();
    QTest::keyClicks(app.log, QStringLiteral("typed"));
    QTest::keyClick(app.log, Qt::Key_Backspace);
    QTest::keyClick(app.log, Qt::Key_Return);
    // The keys cannot cancel out: five letters, one deleted and one break added would make the
    // count five higher.
    QCOMPARE(app.log->document()->characterCount(), characters);
    QVERIFY(app.log->isReadOnly());
}

// Supplies main(), which creates the application object before any widget is built.
QTEST_MAIN(HeicToJpgAppTest)
#include "heic_to_jpg_app_test.moc"
