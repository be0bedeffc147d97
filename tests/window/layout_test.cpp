// Where the window's controls sit, and how they follow the window's size.

#include <QHash>
#include <QLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <memory>

#include "app_fixture.h"
#include "window/log_view.h"

using window_test::AppFixture;

namespace {

// Builds the program's window, resizes it and compares the rectangles of its controls with
// expected margins. The tables name a control, its container and its neighbour, and the tests look
// these up in a hash of widgets that is filled anew for each row. Rectangles are converted to the
// root's coordinates first, so controls in different containers can be compared. The later tests
// measure before and after a single change; their numbers assume a window that starts at 560x420.
const QList<QSize> window_sizes{{560, 420}, {480, 360}, {860, 640}};

// The root must be an ancestor of the widget, because mapTo() climbs the parent chain. In the
// result right() and bottom() are the last pixels inside: a widget at x 10 that is 540 wide has
// right() 549, which is why callers add 1 to reach the next free pixel.
QRect in_root(const QWidget* widget, const QWidget& root)
{
    return {widget->mapTo(&root, QPoint(0, 0)), widget->size()};
}

// The area in which a container's children are laid out, in root coordinates:
// inside a group box that excludes its caption and border.
QRect column_of(const QWidget* container, const QWidget& root)
{
    // contentsRect() is in the container's own coordinates, so it is moved by the container's
    // position; the root's rect() already starts at 0,0.
    return container == &root ? root.rect()
                              : container->contentsRect().translated(container->mapTo(&root, QPoint(0, 0)));
}

// Layout requests may be posted rather than handled within resize(), so pending events are run
// before returning. Without that a caller could read positions from before the change.
void resize_window(QWidget& root, const QSize& size)
{
    root.resize(size);
    QCoreApplication::processEvents();
}

}  // namespace

// Qt Test runs the private slots. It calls a slot ending in _data to fill the table for the test
// of the same name, then wraps init() and cleanup() around each row, so no size or setting carries
// over from one row to the next.
class LayoutTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stacked_controls_keep_their_margins_data();
    void stacked_controls_keep_their_margins();
    void controls_in_a_row_keep_their_margins_data();
    void controls_in_a_row_keep_their_margins();
    void taller_window_grows_only_the_log();
    void wider_window_widens_filling_controls_data();
    void wider_window_widens_filling_controls();
    void quality_label_takes_its_width_from_the_slider();
    void window_fits_at_its_minimum_size();
    void log_prefers_eight_lines();

private:
    // Owns the window that the pointers in controls lead into.
    std::unique_ptr<AppFixture> fixture;
    // Borrowed pointers, keyed by the names used in the tables. A name in a table must match a key
    // exactly, since operator[] on a non-const QHash adds a null pointer for an unknown key.
    QHash<QString, QWidget*> controls;
};

// Creates the fixture first, because the hash is filled from its root and app.
void LayoutTest::init()
{
    fixture = std::make_unique<AppFixture>();
    controls = window_test::controls_of(fixture->root, fixture->app);
    for (auto it = controls.cbegin(); it != controls.cend(); ++it) {
        // A failure here makes Qt Test skip the test itself, so the tests can use the listed
        // controls without checking for null.
        QVERIFY2(it.value(), qPrintable("no control " + it.key()));
    }
}

void LayoutTest::cleanup()
{
    // The borrowed pointers are dropped before the widgets they refer to are destroyed.
    controls.clear();
    fixture.reset();
}

// Describes vertical stacks from top to bottom. A row gives the distance to its upper sibling as
// one sum, so shifting a margin from one control to the other leaves the table valid.
void LayoutTest::stacked_controls_keep_their_margins_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("container");  // "root" for the window itself
    QTest::addColumn<QString>("above");      // the sibling above; empty for the first
    QTest::addColumn<int>("gap_above");      // the margins of both, added up
    QTest::addColumn<QString>("placement");  // "fill", "left" or "centre"
    QTest::addColumn<int>("side");           // horizontal margin on both sides
    QTest::addColumn<int>("gap_below");      // to the container's end, for the last one; else -1

    // In a window 560 wide, this asks for a top at y 6 and a span from x 10 to x 549, which is 540
    // pixels.
    QTest::newRow("frame_src") << "frame_src"
                               << "root"
                               << "" << 6 << "fill" << 10 << -1;
    QTest::newRow("frame_out") << "frame_out"
                               << "root"
                               << "frame_src" << 12 << "fill" << 10 << -1;
    QTest::newRow("frame_opts") << "frame_opts"
                                << "root"
                                << "frame_out" << 12 << "fill" << 10 << -1;
    QTest::newRow("frame_size") << "frame_size"
                                << "root"
                                << "frame_opts" << 6 << "fill" << 10 << -1;
    QTest::newRow("check box") << "check box"
                               << "root"
                               << "frame_size" << 6 << "left" << 10 << -1;
    // The side value is not read for a centred control, so the 0 is only a filler.
    QTest::newRow("convert") << "convert"
                             << "root"
                             << "check box" << 10 << "centre" << 0 << -1;
    QTest::newRow("progress") << "progress"
                              << "root"
                              << "convert" << 10 << "fill" << 10 << -1;
    // The last control in the window also pins the lower edge: at a height of 420 its bottom()
    // must be 419 - 10 = 409.
    QTest::newRow("log") << "log"
                         << "root"
                         << "progress" << 6 << "fill" << 10 << 10;

    QTest::newRow("source caption") << "source caption"
                                    << "frame_src"
                                    << "" << 0 << "left" << 0 << -1;
    // A gap_below of 0 is a real check, that the row ends exactly where the frame's contents end;
    // only a negative value skips it.
    QTest::newRow("row") << "row"
                         << "frame_src"
                         << "source caption" << 4 << "fill" << 0 << 0;

    QTest::newRow("same radio") << "same radio"
                                << "frame_out"
                                << "" << 4 << "left" << 8 << -1;
    QTest::newRow("subfolder radio") << "subfolder radio"
                                     << "frame_out"
                                     << "same radio" << 0 << "left" << 8 << -1;
    QTest::newRow("custom radio") << "custom radio"
                                  << "frame_out"
                                  << "subfolder radio" << 0 << "left" << 8 << -1;
    // Closes the stack in this frame, so both its upper and its lower gap are checked.
    QTest::newRow("custom_row") << "custom_row"
                                << "frame_out"
                                << "custom radio" << 0 << "fill" << 8 << 6;
}

// Repeats the row's checks at each window size, so a margin that is right at only one size fails.
// The sibling's own position is taken as given here, since it has a row of its own.
void LayoutTest::stacked_controls_keep_their_margins()
{
    QFETCH(QString, name);
    QFETCH(QString, container);
    QFETCH(QString, above);
    QFETCH(int, gap_above);
    QFETCH(QString, placement);
    QFETCH(int, side);
    QFETCH(int, gap_below);
    const QWidget& root = fixture->root;

    for (const QSize& size : window_sizes) {
        resize_window(fixture->root, size);
        // Added to the failure messages, which would otherwise not tell which size failed.
        const QString at = QStringLiteral(" at %1x%2").arg(size.width()).arg(size.height());
        const QRect column = column_of(container == QLatin1String("root") ? &root : controls[container], root);
        const QWidget* control = controls[name];
        const QRect rect = in_root(control, root);
        // The first pixel row below the sibling, or the column's first one. If the sibling's
        // bottom() is 99, this is 100, and a gap of 12 puts the control's top at 112.
        const int top = above.isEmpty() ? column.top() : in_root(controls[above], root).bottom() + 1;

        QVERIFY2(rect.top() == top + gap_above, qPrintable("top" + at));
        if (gap_below >= 0) {
            QVERIFY2(rect.bottom() + gap_below == column.bottom(), qPrintable("bottom" + at));
        }
        if (placement == QLatin1String("fill")) {
            // Both edges are pinned, so the width has to follow the column.
            QVERIFY2(rect.left() == column.left() + side, qPrintable("left" + at));
            QVERIFY2(rect.right() == column.right() - side, qPrintable("right" + at));
        } else if (placement == QLatin1String("left")) {
            QVERIFY2(rect.left() == column.left() + side, qPrintable("left" + at));
            QVERIFY2(rect.width() == control->sizeHint().width(), qPrintable("natural width" + at));
        } else {
            // Unlike the other placements, this one also holds the height to the size hint.
            QVERIFY2(rect.size() == control->sizeHint(), qPrintable("natural size" + at));
            // The free space on the left minus that on the right. A control 101 wide in a column
            // of 560 leaves 459, split as 229 and 230, which gives -1; a difference of one pixel
            // is therefore accepted.
            const int off_centre = (rect.left() - column.left()) - (column.right() - rect.right());
            QVERIFY2(qAbs(off_centre) <= 1, qPrintable("centred" + at));
        }
    }
}

// The horizontal counterpart of the stacked table, with containers whose children stand side by
// side.
void LayoutTest::controls_in_a_row_keep_their_margins_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("left_of");  // the neighbour on the left; empty for the first
    QTest::addColumn<int>("gap_left");     // the margins of both, added up
    QTest::addColumn<int>("gap_right");    // to the row's end, for the last one; else -1
    QTest::addColumn<bool>("natural");     // keeps its natural width

    QTest::newRow("source entry") << "source entry"
                                  << "row"
                                  << "" << 0 << -1 << false;
    QTest::newRow("source button") << "source button"
                                   << "row"
                                   << "source entry" << 6 << 0 << true;
    QTest::newRow("custom entry") << "custom entry"
                                  << "custom_row"
                                  << "" << 0 << -1 << false;
    QTest::newRow("custom button") << "custom button"
                                   << "custom_row"
                                   << "custom entry" << 6 << 0 << true;
    QTest::newRow("quality caption") << "quality caption"
                                     << "frame_opts"
                                     << "" << 0 << -1 << true;
    // Its width is not tested directly but follows from its neighbours: it starts 8 after the
    // caption and ends 8 before the label, which itself touches the row's end.
    QTest::newRow("slider") << "slider"
                            << "frame_opts"
                            << "quality caption" << 8 << -1 << false;
    QTest::newRow("quality label") << "quality label"
                                   << "frame_opts"
                                   << "slider" << 8 << 0 << true;
    // The size and colour row keeps its controls at their natural widths.
    QTest::newRow("size caption") << "size caption"
                                  << "frame_size"
                                  << "" << 0 << -1 << true;
    QTest::newRow("size box") << "size box"
                              << "frame_size"
                              << "size caption" << 8 << -1 << true;
    // gap_right stays -1 here, so the space to the right of this control is left unchecked.
    QTest::newRow("srgb box") << "srgb box"
                              << "frame_size"
                              << "size box" << 12 << -1 << true;
}

// Works like the stacked test turned on its side: the left edge is measured from the neighbour's
// right() + 1, or from the row's start when there is no neighbour.
void LayoutTest::controls_in_a_row_keep_their_margins()
{
    QFETCH(QString, name);
    QFETCH(QString, container);
    QFETCH(QString, left_of);
    QFETCH(int, gap_left);
    QFETCH(int, gap_right);
    QFETCH(bool, natural);
    const QWidget& root = fixture->root;

    for (const QSize& size : window_sizes) {
        resize_window(fixture->root, size);
        const QString at = QStringLiteral(" at %1x%2").arg(size.width()).arg(size.height());
        const QRect row = column_of(controls[container], root);
        const QWidget* control = controls[name];
        const QRect rect = in_root(control, root);
        const int left = left_of.isEmpty() ? row.left() : in_root(controls[left_of], root).right() + 1;

        QVERIFY2(rect.left() == left + gap_left, qPrintable("left" + at));
        if (gap_right >= 0) {
            QVERIFY2(rect.right() + gap_right == row.right(), qPrintable("right" + at));
        }
        if (natural) {
            QVERIFY2(rect.width() == control->sizeHint().width(), qPrintable("natural width" + at));
        }
        // Vertically a control only has to stay within its row; how it is aligned there is left
        // open.
        QVERIFY2(rect.top() >= row.top() && rect.bottom() <= row.bottom(), qPrintable("inside its row" + at));
    }
}

// Snapshots the rectangles of the widgets outside the log, makes the window taller and expects the
// same snapshot again.
void LayoutTest::taller_window_grows_only_the_log()
{
    QWidget& root = fixture->root;
    QWidget* log = controls["log"];
    const auto others = [&] {
        QHash<QWidget*, QRect> rects;
        for (QWidget* widget : root.findChildren<QWidget*>()) {
            // The log's inner widgets, such as its viewport, are left out because they grow along
            // with it.
            if (widget != log && !log->isAncestorOf(widget)) {
                rects.insert(widget, in_root(widget, root));
            }
        }
        return rects;
    };
    const QHash<QWidget*, QRect> before = others();
    const QRect log_before = in_root(log, root);

    resize_window(root, {560, 700});

    // Hashes are equal only with the same keys and values, so a widget that appeared or vanished
    // would fail this too.
    QCOMPARE(others(), before);
    // Only the bottom edge moves, by the whole gain of 700 - 420 = 280.
    QCOMPARE(in_root(log, root), log_before.adjusted(0, 0, 0, 280));
}

void LayoutTest::wider_window_widens_filling_controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("widens");

    // These are the controls the margin tables place as "fill" or mark as not natural; the second
    // list holds those with a natural size. A control that changes its kind must move in both
    // places.
    for (const char* name : {"frame_src", "row", "source entry", "frame_out", "custom_row", "custom entry",
                             "frame_opts", "slider", "frame_size", "progress", "log"}) {
        QTest::newRow(name) << name << true;
    }
    for (const char* name : {"source caption", "source button", "same radio", "subfolder radio", "custom radio",
                             "custom button", "quality caption", "quality label", "size caption", "size box",
                             "srgb box", "check box", "convert"}) {
        QTest::newRow(name) << name << false;
    }
}

void LayoutTest::wider_window_widens_filling_controls()
{
    QFETCH(QString, name);
    QFETCH(bool, widens);
    const QWidget* control = controls[name];
    const QSize before = control->size();

    // The height stays at 420 and the width gains 860 - 560 = 300. Comparing whole sizes also
    // shows that widening alters no height.
    resize_window(fixture->root, {860, 420});

    QCOMPARE(control->size(), before + QSize(widens ? 300 : 0, 0));
}

// Going from 99 to 100 adds a digit to the label. The label must grow to the left, at the slider's
// expense, with its right edge and the slider's left edge staying put.
void LayoutTest::quality_label_takes_its_width_from_the_slider()
{
    QWidget& root = fixture->root;
    QWidget* slider = controls["slider"];
    QWidget* label = controls["quality label"];
    fixture->app.quality.set(99);
    // A changed size hint reaches the layout through a posted event, so events must run before the
    // rectangles are read.
    QCoreApplication::processEvents();
    const QRect slider_before = in_root(slider, root);
    const QRect label_before = in_root(label, root);

    fixture->app.quality.set(100);
    QCoreApplication::processEvents();

    const QRect slider_after = in_root(slider, root);
    const QRect label_after = in_root(label, root);
    QVERIFY(label_after.width() > label_before.width());
    QCOMPARE(label_after.width(), label->sizeHint().width());
    QCOMPARE(label_after.right(), label_before.right());
    QCOMPARE(slider_after.left(), slider_before.left());
    // The gap of 8 survives the change: if the label starts at 500, the slider's last pixel is
    // 491, and 491 + 1 + 8 = 500.
    QCOMPARE(slider_after.right() + 1 + 8, label_after.left());
}

void LayoutTest::window_fits_at_its_minimum_size()
{
    QWidget& root = fixture->root;
    // Asks for less than the window allows; resize() limits the request to the minimum size.
    resize_window(root, {200, 100});
    QCOMPARE(root.size(), QSize(480, 360));

    // Nothing is squeezed below what it needs; only the log gives up height.
    const QSize needed = root.layout()->totalMinimumSize();
    // A minimum set by hand could be less than the contents need, so the layout's own demand is
    // compared with it as well.
    QVERIFY2(needed.width() <= 480 && needed.height() <= 360,
             qPrintable(QStringLiteral("needs %1x%2").arg(needed.width()).arg(needed.height())));
    for (auto it = controls.cbegin(); it != controls.cend(); ++it) {
        // expandedTo() takes the larger value in each direction, so a hint of 80x20 with a set
        // minimum of 0x30 gives 80x30.
        const QSize least = it.value()->minimumSizeHint().expandedTo(it.value()->minimumSize());
        QVERIFY2(it.value()->width() >= least.width() && it.value()->height() >= least.height(),
                 qPrintable(it.key() + " is squeezed"));
    }
    QVERIFY(controls["log"]->height() < controls["log"]->sizeHint().height());
}

// Uses a log view of its own, outside the window, so that it can be given exactly its preferred
// size.
void LayoutTest::log_prefers_eight_lines()
{
    window::LogView log;
    // Nine lines are needed for eight to be told apart from more: the ninth has to fall outside.
    log.setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9"));
    log.resize(log.sizeHint());
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));

    const QRect viewport = log.viewport()->rect();
    // Block numbers start at 0, so 7 is the eighth line and 8 the ninth.
    const auto line = [&](int number) {
        return log.cursorRect(QTextCursor(log.document()->findBlockByNumber(number)));
    };
    QVERIFY(viewport.contains(line(0)));
    // contains() is true only when the whole rectangle fits, so an eighth line cut off at the
    // bottom fails.
    QVERIFY(viewport.contains(line(7)));
    QVERIFY(!viewport.contains(line(8)));
    // The preferred height must not act as a minimum, or the log could not give up height in a
    // small window.
    QVERIFY(log.minimumSizeHint().height() < log.sizeHint().height() / 2);
}

// Supplies main() with a QApplication. The .moc file is included because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
