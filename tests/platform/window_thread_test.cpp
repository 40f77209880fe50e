// The hand-off to the window thread and the program's locks: a thread that waits for the window
// thread while it holds one of the program's locks is a deadlock in the making (the window thread may
// be about to take that lock), and the test builds stop there with a message saying so, whether or not
// the window thread happens to want the lock this time.
#include "platform/ui/control.h"
#include "platform/ui/program_lock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs `work` on a thread of its own while the window thread handles events, until it has finished.
void onAnotherThread(const std::function<void()> &work)
{
    std::atomic<bool> done{false};
    std::thread thread([&] {
        work();
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    thread.join();
}

TEST(WindowThreadDeathTest, WaitingForTheWindowThreadWhileHoldingAProgramLockStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platform::ui::ProgramMutex mutex;
    EXPECT_DEATH(onAnotherThread([&] {
                     std::lock_guard lock(mutex);
                     platform::ui::runOnWindowThread([] {});
                 }),
                 "waiting for the window thread while holding 1 of the program's locks");
}

TEST(WindowThread, LocksLetGoOfAndLocksOfTheWindowThreadItselfAreFine)
{
    platform::ui::ProgramMutex mutex;
    int ran = 0;
    onAnotherThread([&] {
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(platform::ui::programLocksHeld(), 1);
        }
        std::unique_lock lock(mutex);
        EXPECT_TRUE(lock.owns_lock());
        lock.unlock();
        EXPECT_EQ(platform::ui::programLocksHeld(), 0);
        platform::ui::runOnWindowThread([&] { ++ran; });
        // A condition wait lets go of the lock while it waits.
        std::condition_variable_any changed;
        bool ready = false;
        std::thread other([&] {
            std::lock_guard otherLock(mutex);
            ready = true;
            changed.notify_all();
        });
        {
            std::unique_lock waitLock(mutex);
            changed.wait(waitLock, [&] { return ready; });
        }
        other.join();
        EXPECT_EQ(platform::ui::programLocksHeld(), 0);
        platform::ui::runOnWindowThread([&] { ++ran; });
    });
    // On the window thread the task runs at once: nothing waits.
    std::lock_guard lock(mutex);
    platform::ui::runOnWindowThread([&] { ++ran; });
    EXPECT_EQ(ran, 3);
}

// What a thread wrote before it handed a task over is there for the task on the window thread, for
// the waiting and the posting hand-off alike (the thread checker's builds see that order too, although
// Qt's own event queue is not built for it).
TEST(WindowThread, TasksHandedOverSeeWhatTheHandingThreadWroteBefore)
{
    struct Values {
        std::string text;
        int number = 0;
    };
    std::vector<int> seen;
    onAnotherThread([&] {
        for (int i = 0; i < 20; ++i) {
            auto values = std::make_shared<Values>();
            values->text = "task " + std::to_string(i);
            values->number = i;
            if (i % 2 == 0) {
                platform::ui::runOnWindowThread([&seen, values] {
                    EXPECT_TRUE(platform::ui::isWindowThread());
                    EXPECT_EQ(values->text, "task " + std::to_string(values->number));
                    seen.push_back(values->number);
                });
            } else {
                platform::ui::postToWindowThread([&seen, values] {
                    EXPECT_EQ(values->text, "task " + std::to_string(values->number));
                    seen.push_back(values->number);
                });
            }
        }
        // The last hand-off waits: every posted task before it has run by then.
        platform::ui::runOnWindowThread([] {});
    });
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i)
        expected[i] = i;
    EXPECT_EQ(seen, expected) << "in the order handed over";
}

} // namespace
