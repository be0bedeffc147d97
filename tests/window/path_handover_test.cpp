// The starts of one selection becoming one window: a later start hands its
// paths to the window that gathers, until a quiet time passes.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include <QThread>
#include <QTest>

#include "test_images.h"
#include "window/path_handover.h"
#include "window/paths.h"

using namespace std::chrono_literals;
using test_images::TempFolder;
using window::PathHandover;
using window::to_qstring;

namespace {

window::HandoverEndpoint endpoint_in(const TempFolder& temp)
{
    return {to_qstring(temp / "convert.socket"), to_qstring(temp / "convert.lock")};
}

// A later start, on a thread of its own (a QThread: it may become a server):
// it blocks until the window answers, which the window does from the test's
// event loop.
std::future<PathHandover::Outcome> later_start(const window::HandoverEndpoint& endpoint, const QStringList& paths)
{
    auto outcome = std::make_shared<std::promise<PathHandover::Outcome>>();
    QThread* thread = QThread::create([endpoint, paths, outcome] {
        PathHandover start({});
        outcome->set_value(start.start(endpoint, paths));
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return outcome->get_future();
}

// The first start, gathering at `temp`'s endpoint for `quiet`: what it
// was handed, and how often its gathering ended.
struct FirstStart {
    QStringList arrived;
    int ended = 0;
    PathHandover handover;

    FirstStart(const TempFolder& temp, std::chrono::milliseconds quiet)
        : handover({.paths_arrived = [this](const QStringList& paths) { arrived += paths; },
                    .gathering_ended = [this] { ++ended; }},
                   quiet)
    {
        outcome = handover.start(endpoint_in(temp), {"/p/1.heic"});
    }

    PathHandover::Outcome outcome;
};

PathHandover::Outcome wait_for(std::future<PathHandover::Outcome>& start)
{
    if (!QTest::qWaitFor([&] { return start.wait_for(0s) == std::future_status::ready; }, 30000))
        return PathHandover::Outcome::alone;  // fails the comparison
    return start.get();
}

}  // namespace

class PathHandoverTest : public QObject {
    Q_OBJECT

private slots:
    void later_starts_hand_their_paths_to_the_first();
    void the_quiet_time_ends_the_gathering_once();
    void a_name_left_behind_is_taken_over();
};

void PathHandoverTest::later_starts_hand_their_paths_to_the_first()
{
    const TempFolder temp;
    FirstStart first(temp, 10s);
    QCOMPARE(first.outcome, PathHandover::Outcome::gathering);

    auto second = later_start(endpoint_in(temp), {"/p/2.heic"});
    QCOMPARE(wait_for(second), PathHandover::Outcome::handed_over);
    auto third = later_start(endpoint_in(temp), {"/q/3 three.HEIC", "/q"});
    QCOMPARE(wait_for(third), PathHandover::Outcome::handed_over);

    // In the order they came, each start's paths as it gave them.
    QCOMPARE(first.arrived, (QStringList{"/p/2.heic", "/q/3 three.HEIC", "/q"}));
    QCOMPARE(first.ended, 0);
}

void PathHandoverTest::the_quiet_time_ends_the_gathering_once()
{
    const TempFolder temp;
    FirstStart first(temp, 300ms);
    QCOMPARE(first.outcome, PathHandover::Outcome::gathering);
    QTRY_COMPARE_WITH_TIMEOUT(first.ended, 1, 10000);

    // The name is free again: the next start is a window of its own, and
    // the first takes nothing more.
    auto late = later_start(endpoint_in(temp), {"/p/2.heic"});
    QCOMPARE(wait_for(late), PathHandover::Outcome::gathering);
    QTest::qWait(500);
    QVERIFY(first.arrived.isEmpty());
    QCOMPARE(first.ended, 1);
}

void PathHandoverTest::a_name_left_behind_is_taken_over()
{
    // A start that died leaves its socket's file; the next start must not
    // take it for a window, nor be kept from making one.
    const TempFolder temp;
    std::ofstream(temp / "convert.socket").put('x');
    FirstStart first(temp, 10s);
    QCOMPARE(first.outcome, PathHandover::Outcome::gathering);

    auto second = later_start(endpoint_in(temp), {"/p/2.heic"});
    QCOMPARE(wait_for(second), PathHandover::Outcome::handed_over);
    QCOMPARE(first.arrived, QStringList{"/p/2.heic"});
}

QTEST_MAIN(PathHandoverTest)
#include "path_handover_test.moc"
