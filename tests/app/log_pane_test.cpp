// The log pane: the line format, appending from the window thread and from other threads, the cover
// check box and the empty button.
#include "window/log_pane.h"
#include "window/main_window.h"
#include "platform/datetime/clock.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QFont>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(FormatLogLine, WritesTheTimeUnpadded)
{
    const struct {
        int h, m, s;
        const char *source;
        const char *message;
        const char *line;
    } cases[] = {
        {8, 0, 5, "柯岭助手", "设备连接成功", "[8:0:5][柯岭助手]=>>设备连接成功\r\n"},
        {0, 0, 0, "柯岭助手", "x", "[0:0:0][柯岭助手]=>>x\r\n"},
        {21, 17, 45, "AMDeviceStopSession", "关闭会话结果>>kAMDSuccess",
         "[21:17:45][AMDeviceStopSession]=>>关闭会话结果>>kAMDSuccess\r\n"},
        {8, 0, 5, "", "", "[8:0:5][]=>>\r\n"},
        {14, 3, 9, "柯岭助手", "创建连接失败>>kAMDInvalidHostIDError",
         "[14:3:9][柯岭助手]=>>创建连接失败>>kAMDInvalidHostIDError\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatLogLine(c.h, c.m, c.s, c.source, c.message), c.line);
}

class LogPaneTest : public testing::Test {
protected:
    void SetUp() override
    {
        gMainWindow = &window;
        AttachLogPaneHandlers(window);
    }
    void TearDown() override
    {
        gMainWindow = nullptr;
        platform::datetime::setTestClock(nullptr);
    }
    // The window shown on the 手机管理 page, where the log pane is.
    QPlainTextEdit *showLogPane()
    {
        window.window.show();
        window.高级选择夹1.setCurrentPage(1);
        return static_cast<QPlainTextEdit *>(window.编辑框_log.widget());
    }
    MainWindow window;
};

TEST_F(LogPaneTest, AppendsAtTheEndWithTheLocalTime)
{
    platform::datetime::setTestClock([] { return platform::datetime::LocalTime{2026, 12, 11, 9, 5, 3, 5}; });
    AppendLog(LogSourceTag, "设备连接成功");
    AppendLog("AMDeviceDisconnect", "关闭连接结果>>");
    EXPECT_EQ(window.编辑框_log.caption(),
              "[9:5:3][柯岭助手]=>>设备连接成功\r\n[9:5:3][AMDeviceDisconnect]=>>关闭连接结果>>\r\n");
}

TEST_F(LogPaneTest, LinesFromManyThreadsNeverMix)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    std::atomic<int> finished{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &finished] {
            for (int i = 0; i < kLines; ++i)
                AppendLog(LogSourceTag, "线程" + std::to_string(t) + "-" + std::to_string(i));
            ++finished;
        });
    }
    // The window thread keeps handling events (and logs too) while the threads append.
    for (int i = 0; i < kLines; ++i)
        AppendLog(LogSourceTag, "窗口-" + std::to_string(i));
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished == kThreads; }));
    for (auto &thread : threads)
        thread.join();

    const std::string text = window.编辑框_log.caption();
    std::set<std::string> seen;
    const std::regex line(R"(\[\d+:\d+:\d+\]\[柯岭助手\]=>>(.+))");
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
        std::smatch m;
        const std::string one = text.substr(start, at - start);
        ASSERT_TRUE(std::regex_match(one, m, line)) << one;
        EXPECT_TRUE(seen.insert(m[1]).second) << "line twice: " << one;
    }
    EXPECT_EQ(start, text.size());
    EXPECT_EQ(seen.size(), static_cast<size_t>((kThreads + 1) * kLines));
}

// A stream of lines from another thread, as the device thread writes: each line is in the pane's
// document, whole, when its call returns; the pane is laid out and painted once per display frame,
// and then its caret and view are at the end, whatever the user had scrolled to or selected.
TEST_F(LogPaneTest, EachLineIsInThePaneWhenTheCallReturnsAndTheViewFollowsTheEnd)
{
    QPlainTextEdit *edit = showLogPane();
    ASSERT_NE(edit, nullptr);
    for (int i = 0; i < 100; ++i)
        AppendLog(LogSourceTag, "before " + std::to_string(i));
    testsupport::processEvents(std::chrono::milliseconds(50));
    // The user scrolls to the top and selects the first line.
    QTextCursor top(edit->document());
    top.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    edit->setTextCursor(top);
    edit->verticalScrollBar()->setValue(0);

    constexpr int kLines = 300;
    std::atomic<int> missing{0};
    std::atomic<bool> done{false};
    std::thread device([&] {
        for (int i = 0; i < kLines; ++i) {
            const std::string message = "line " + std::to_string(i);
            AppendLog(LogSourceTag, message);
            platform::ui::runOnWindowThread([&] {
                // The last line ends with its paragraph end: it is the block before the (empty) last.
                const QString shown = edit->document()->lastBlock().previous().text();
                if (!shown.endsWith(QString::fromUtf8("]=>>" + message)))
                    ++missing;
            });
        }
        done = true;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.load(); }));
    device.join();
    EXPECT_EQ(missing, 0);

    testsupport::processEvents(std::chrono::milliseconds(50)); // the frame ends
    const QTextCursor caret = edit->textCursor();
    EXPECT_FALSE(caret.hasSelection());
    EXPECT_EQ(caret.position(), edit->document()->characterCount() - 1);
    EXPECT_EQ(edit->verticalScrollBar()->value(), edit->verticalScrollBar()->maximum());
    EXPECT_GT(edit->verticalScrollBar()->maximum(), 0);
    // The pane shows every line the log holds.
    EXPECT_EQ(edit->document()->blockCount(), 100 + kLines + 1);
    const std::string log = window.编辑框_log.caption();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 100 + kLines);
}

// Log lines are longer than the pane is wide and wrap; after each line is added and shown (its
// display frame has ended), every screen line of it lies inside the pane's view, none cut at the
// bottom edge: while the pane is shown, and when it is shown again after lines came while the user
// looked at another page.
TEST_F(LogPaneTest, TheNewestLineIsFullyVisibleAfterItIsAdded)
{
    auto *edit = static_cast<QPlainTextEdit *>(window.编辑框_log.widget());
    ASSERT_NE(edit, nullptr);
    const std::vector<std::string> messages = {"设备连接成功", "创建连接失败>>kAMDNotConnectedError",
                                               "验证配对失败,需要配对>>kAMDPasswordProtectedError",
                                               "设备断开连接", "设备报告已导出:/root/Documents/Kelm助手_设备报告_20300101_080000.pdf"};
    const auto newestCut = [&](const char *when, int i) {
        // The newest line is the block before the (empty) last one.
        const QTextBlock newest = edit->document()->lastBlock().previous();
        QTextCursor start(newest), end(newest);
        end.movePosition(QTextCursor::EndOfBlock);
        const QRect view = edit->viewport()->rect();
        const QRect first = edit->cursorRect(start), last = edit->cursorRect(end);
        if (first.top() >= view.top() && last.bottom() <= view.bottom())
            return false;
        ADD_FAILURE() << when << ", line " << i << ": " << first.top() << ".." << last.bottom() << " in a view of "
                      << view.top() << ".." << view.bottom();
        return true;
    };
    struct Case {
        const char *when;
        int pageWhileAdding;
        qreal points; // the pane's font size: screens of other resolutions give lines of fractional height
    };
    // Lines that came before the window was first shown (the start-up and the first-run wizard log).
    window.高级选择夹1.setCurrentPage(1);
    for (int i = 0; i < 60; ++i)
        AppendLog(LogSourceTag, messages[static_cast<size_t>(i) % messages.size()]);
    window.编辑框_log.closeAppendFrame();
    window.window.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(newestCut("window shown after the lines came", 60));

    const QFont font = edit->font();
    for (const Case &c : {Case{"pane shown", 1, font.pointSizeF()}, Case{"another page shown while lines came", 0, font.pointSizeF()},
                          Case{"9.3 points", 1, 9.3}, Case{"10.7 points", 1, 10.7}, Case{"12.2 points", 1, 12.2}}) {
        SCOPED_TRACE(c.when);
        QFont sized = font;
        sized.setPointSizeF(c.points);
        edit->setFont(sized);
        window.编辑框_log.setCaption("");
        window.高级选择夹1.setCurrentPage(c.pageWhileAdding);
        for (int i = 0; i < 60; ++i) {
            AppendLog(LogSourceTag, messages[static_cast<size_t>(i) % messages.size()]);
            window.编辑框_log.closeAppendFrame();
            QCoreApplication::processEvents(); // the layout and the scrolling the append asked for
            if (c.pageWhileAdding == 1)
                EXPECT_FALSE(newestCut(c.when, i));
        }
        window.高级选择夹1.setCurrentPage(1);
        QCoreApplication::processEvents();
        EXPECT_FALSE(newestCut(c.when, 60));
    }
    // A burst from the device thread, shown when its display frame ends.
    edit->setFont(font);
    std::atomic<bool> done{false};
    std::thread device([&] {
        for (int i = 0; i < 200; ++i)
            AppendLog(LogSourceTag, messages[static_cast<size_t>(i) % messages.size()]);
        done = true;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.load(); }));
    device.join();
    testsupport::processEvents(std::chrono::milliseconds(100)); // the frame ends
    EXPECT_FALSE(newestCut("a burst from another thread", 200));
    ASSERT_TRUE(testsupport::renderToPng(window.编辑框_log, testsupport::screenshotFolder() + "/log_pane_end.png"));
}

TEST_F(LogPaneTest, CoverHidesThePaneButTheLogGoesOn)
{
    window.选择框4.click();
    EXPECT_TRUE(window.选择框4.isTicked());
    EXPECT_TRUE(window.编辑框6.isVisible());
    EXPECT_FALSE(window.编辑框6.isEnabled());
    EXPECT_EQ(window.编辑框6.left(), 625);
    EXPECT_EQ(window.编辑框6.top(), 31);
    EXPECT_FALSE(window.按钮11.isEnabled());

    AppendLog(LogSourceTag, "covered");
    window.按钮11.click(); // disabled: nothing happens
    EXPECT_NE(window.编辑框_log.caption().find("covered"), std::string::npos);

    window.选择框4.click();
    EXPECT_FALSE(window.编辑框6.isVisible());
    EXPECT_EQ(window.编辑框6.left(), 9999);
    EXPECT_EQ(window.编辑框6.top(), 9999);
    EXPECT_TRUE(window.按钮11.isEnabled());
    EXPECT_NE(window.编辑框_log.caption().find("covered"), std::string::npos);

    window.按钮11.click();
    EXPECT_EQ(window.编辑框_log.caption(), "");
    AppendLog(LogSourceTag, "fresh");
    EXPECT_EQ(window.编辑框_log.caption().find("["), 0u);
}

// Emptied right after lines were appended (as start-up clears its log): the pane is as empty as one
// never written to, on screen and in its caret, view and undo history, and the next line starts it.
TEST_F(LogPaneTest, EmptiedRightAfterAppendsThePaneIsAsNew)
{
    QPlainTextEdit *edit = showLogPane();
    ASSERT_NE(edit, nullptr);
    for (int i = 0; i < 60; ++i)
        AppendLog(LogSourceTag, "line " + std::to_string(i));
    window.编辑框_log.setCaption("");

    EXPECT_EQ(window.编辑框_log.caption(), "");
    EXPECT_TRUE(edit->document()->isEmpty());
    EXPECT_EQ(edit->document()->blockCount(), 1);
    EXPECT_EQ(edit->textCursor().position(), 0);
    EXPECT_FALSE(edit->textCursor().hasSelection());
    EXPECT_FALSE(edit->document()->isUndoAvailable());
    testsupport::processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(edit->verticalScrollBar()->value(), 0);
    EXPECT_EQ(edit->verticalScrollBar()->maximum(), 0);

    AppendLog(LogSourceTag, "fresh");
    testsupport::processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(window.编辑框_log.caption().find("["), 0u);
    EXPECT_TRUE(edit->document()->firstBlock().text().endsWith(QStringLiteral("]=>>fresh")));
    EXPECT_EQ(edit->document()->blockCount(), 2);
}

} // namespace
