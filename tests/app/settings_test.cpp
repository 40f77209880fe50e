// The settings file and what start-up, the first-run wizard, the personalisation pages, the settings
// page, the tester window and the header drag do with it, on real files in a temporary home.
#include "window/main_window.h"
#include "app/personalisation.h"
#include "window/settings.h"
#include "app/setup_wizard.h"
#include "app/startup.h"
#include "app/tester_window.h"
#include "device/device_context.h"
#include "device/device_thread.h"
#include "platform/datetime/clock.h"
#include "platform/ini/ini.h"
#include "platform/shell/folders.h"
#include "platform/shell/open.h"
#include "online/device_help_window.h"
#include "platform/ui/message_box.h"
#include "program_test_support.h"
#include "test_support.h"

#include <QApplication>
#include <QCursor>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Installed by ShellTest::SetUp as the device-thread starter, so starting the device thread during
// start-up runs this empty function instead.
void NoThread() {}

using testsupport::qtText;

// Reads one key straight from the file at SettingsFilePath(), so each check sees what was written
// to disk rather than what a window shows.
std::string setting(const char *section, const char *key)
{
    return platform::ini::readString(SettingsFilePath(), section, key);
}

// Runs `action` on the named top-level window once it shows (it is modal: the opener waits).
void whenWindowShows(const char *name, std::function<void(QWidget *)> action)
{
    // The timer has no parent because the opener is blocked in its modal loop; the timeouts still
    // fire from that loop, and the timer deletes itself once it finds the window.
    auto *poll = new QTimer;
    // The timer is the connection's context, so the connection ends with it; the name, converted
    // once to a QString, and the action are captured by value because the caller's arguments are
    // gone when it fires.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, name = qtText(name), action] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            // Only a visible window matches: a window that already exists but is not yet shown
            // keeps the poll going.
            if (w->objectName() == name && w->isVisible()) {
                // Stopping and scheduling deletion before the action runs makes the action run
                // once, even if it re-enters the event loop by clicking buttons.
                poll->stop();
                poll->deleteLater();
                action(w);
                return;
            }
        }
    });
    // Polls every 10 ms with no time limit: a window that never shows leaves the timer running.
    poll->start(10);
}

void clickButton(QWidget *window, const char *name)
{
    // findChild searches all descendants by object name. A failed ASSERT_NE returns from this
    // helper only, so the caller goes on with the failure recorded.
    auto *button = window->findChild<QPushButton *>(qtText(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
}

// The theme colour as the header shows it: the strip, the four icons and their caption labels take it
// as background, 透明标签22 as its text colour.
void expectThemeColour(const MainWindow &w, uint32_t colour)
{
    // The stored colour keeps red in the lowest byte, green in the next and blue in the third; the
    // top byte is ignored. For example, 0x00336699 gives red 0x99, green 0x66 and blue 0x33, and
    // 255 gives pure red.
    const QColor expected(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                          static_cast<int>((colour >> 16) & 0xFF));
    // A list of base pointers lets controls of different types in the header be checked in one
    // loop.
    for (const ui::Control *c : std::initializer_list<const ui::Control *>{
             &w.图片框1, &w.主页, &w.手机, &w.软件, &w.登入, &w.标签1, &w.标签2, &w.标签3, &w.标签5}) {
        SCOPED_TRACE(c->name());
        // Without autoFillBackground the palette's Window colour would not be painted, so both
        // must hold.
        EXPECT_TRUE(c->widget()->autoFillBackground());
        EXPECT_EQ(c->widget()->palette().color(QPalette::Window), expected);
    }
    EXPECT_EQ(w.透明标签22.widget()->palette().color(QPalette::WindowText), expected);
}

// With a border the height is the outer height, frame and title bar included: the client area is
// lower by the frame the window system puts around it. (The offscreen platform draws a frame of 2
// pixels on each side of a window with a border.)
void expectOuterHeight(const MainWindow &w, int height)
{
    // Style 0 is borderless, so the widget's own height is the whole window's height.
    if (w.window.borderStyle() == 0) {
        EXPECT_EQ(w.window.widget()->height(), height);
        return;
    }
    // Lets pending events run so the frame the border asks for is in place before frameGeometry is
    // read.
    testsupport::processEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(w.window.widget()->frameGeometry().height(), height) << "the outer height";
    // For example, with a bordered window of outer height 540, the client area must be lower than
    // 540 by the frame and title bar.
    EXPECT_LT(w.window.widget()->height(), height) << "the client area";
}

// A window the user closes by its title bar: a frame, the caption in the title bar, a close button.
void expectClosableFrame(const QWidget *window, const QString &caption)
{
    const Qt::WindowFlags flags = window->windowFlags();
    // A frameless window would have no title bar to close it by, so that hint must be off and the
    // title and close hints on.
    EXPECT_FALSE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(window->windowTitle(), caption);
}

class ShellTest : public testing::Test {
protected:
    void SetUp() override
    {
        CreateDeviceContext();
        SetDeviceThreadStarter(NoThread);
        // Start-up's library search changes the current directory to the fake libraries folder;
        // TearDown restores the saved one so the next test starts from the same place.
        savedDirectory = platform::shell::currentDirectory();
        testsupport::registerDeviceLibraries(home, testsupport::fakeDeviceLibsDir());
    }
    void TearDown() override
    {
        // Deleted only if the test left a window; gMainWindow is cleared first so the global never
        // points at a deleted window.
        if (window) {
            gMainWindow = nullptr;
            delete window;
        }
        SetDeviceThreadStarter(nullptr);
        platform::shell::setCurrentDirectory(savedDirectory);
    }
    void settingsFile(const std::string &gbkContent)
    {
        // Binary and truncating: the GBK bytes and \r\n line ends reach the file unchanged, and
        // nothing from an earlier write remains.
        std::ofstream(home.settingsFile(), std::ios::binary | std::ios::trunc) << gbkContent;
    }

    testsupport::TempHome home;
    testsupport::MessageRecorder messages;
    testsupport::EndProgramRecorder ended;
    // Tests that delete the window themselves must reset this or reassign it, or TearDown deletes
    // it a second time.
    MainWindow *window = nullptr;
    std::string savedDirectory;
};

TEST_F(ShellTest, FirstRunShowsTheNoticeAndTheWizardBeforeAnythingElse)
{
    // With no settings file, start-up treats the run as a first run.
    std::filesystem::remove(home.settingsFile());
    bool librariesSearchedBeforeWizard = false;
    whenWindowShows("SetupWizardWindow", [&](QWidget *wizard) {
        // The library search has not run yet: the current directory is still the old one.
        librariesSearchedBeforeWizard = platform::shell::currentDirectory() == testsupport::fakeDeviceLibsDir();
        clickButton(wizard, "按钮4"); // 否
        clickButton(wizard, "按钮1"); // to page 2
        clickButton(wizard, "按钮1"); // finish
        wizard->close();
    });
    // Returns only after the modal wizard closes, which the poll above arranges.
    window = CreateMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(librariesSearchedBeforeWizard);
    const auto boxes = messages.boxes();
    // Exactly two boxes: the first-run notice shown before the wizard, and the wizard's finish
    // message.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "检测到你是第一次在 这台电脑打开 或 第一次使用此软件，将要打开初始化");
    EXPECT_EQ(boxes[0].title, "提示");
    EXPECT_EQ(boxes[0].icon, ui::MessageIcon::Information);
    EXPECT_EQ(boxes[1].text, "你已完成设置，请重新打开软件");
    EXPECT_EQ(setting("初次打开", "是否"), "1");
    EXPECT_EQ(setting("保存连接记录", "开关"), "1");
    EXPECT_EQ(window->透明标签26.caption(), "当前:1");
    EXPECT_EQ(SaveRecordsSwitch.load(), 1);
    // After the wizard the program goes on with its window shown, borderless, in the designed colour.
    EXPECT_TRUE(window->window.isVisible());
    EXPECT_EQ(window->window.height(), 505);
    EXPECT_TRUE(window->关闭图标.isVisible());
    EXPECT_EQ(window->透明标签22.caption(), "16746496");
    // The directory changes only after the wizard, so the library search runs after it.
    EXPECT_EQ(platform::shell::currentDirectory(), testsupport::fakeDeviceLibsDir());
}

TEST_F(ShellTest, StartUpAppliesTheStoredSettings)
{
    // Expected results per stored file. Border codes outside 0..6 are clamped, borderless windows
    // are 505 high and bordered ones 540, and a colour that is not a number reads as 0.
    const struct {
        const char *name;
        std::string file;
        int border;
        int height;
        bool closeIcon;
        const char *colourCaption;
        uint32_t colour;
        const char *saveCaption;
    } cases[] = {
        {"defaults", "[初次打开]\r\n是否=1\r\n", 0, 505, true, "16746496", 16746496, "当前:0"},
        {"normal border, red", "[初次打开]\r\n是否=1\r\n[软件边框]\r\n边框=2\r\n[主题颜色]\r\n颜色=255\r\n", 2, 540, false,
         "255", 255, "当前:0"},
        {"resizable border edited by hand", "[初次打开]\r\n是否=1\r\n[软件边框]\r\n边框=1\r\n", 1, 540, false, "16746496",
         16746496, "当前:0"},
        {"above 6 acts as 6", "[初次打开]\r\n是否=1\r\n[软件边框]\r\n边框=9\r\n", 6, 540, false, "16746496", 16746496,
         "当前:0"},
        {"negative acts as 0", "[初次打开]\r\n是否=1\r\n[软件边框]\r\n边框=-3\r\n", 0, 505, true, "16746496", 16746496,
         "当前:0"},
        {"colour that is not a number is black", "[初次打开]\r\n是否=1\r\n[主题颜色]\r\n颜色=abc\r\n", 0, 505, true, "0", 0,
         "当前:0"},
        {"records switched off", "[初次打开]\r\n是否=1\r\n[保存连接记录]\r\n开关=1\r\n", 0, 505, true, "16746496",
         16746496, "当前:1"},
    };
    // Each case writes its own file over the last and makes and deletes its own window, so no
    // earlier case's keys or window carry over.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        settingsFile(c.file);
        window = CreateMainWindow();
        ASSERT_NE(window, nullptr);
        // A 是否 of 1 marks setup as done, so start-up shows no message box.
        EXPECT_TRUE(messages.boxes().empty());
        EXPECT_EQ(window->window.borderStyle(), c.border);
        EXPECT_EQ(window->window.height(), c.height);
        expectOuterHeight(*window, c.height);
        EXPECT_EQ(window->window.width(), 798);
        EXPECT_EQ(window->关闭图标.isVisible(), c.closeIcon);
        EXPECT_EQ(window->透明标签22.caption(), c.colourCaption);
        expectThemeColour(*window, c.colour);
        EXPECT_EQ(window->颜色选择器1.colour(), c.colour);
        EXPECT_EQ(window->透明标签26.caption(), c.saveCaption);
        // Deleted and nulled inside the loop so TearDown does not delete it again.
        gMainWindow = nullptr;
        delete window;
        window = nullptr;
    }
}

TEST_F(ShellTest, AFirstOpenValueOtherThanOneOpensTheWizardAgain)
{
    // Only the value 1 marks setup as done; 2 counts as a first run.
    settingsFile("[初次打开]\r\n是否=2\r\n");
    whenWindowShows("SetupWizardWindow", [](QWidget *wizard) { wizard->close(); });
    window = CreateMainWindow();
    ASSERT_NE(window, nullptr);
    // Only the first-run notice appears: the wizard was closed without finishing, so there is no
    // finish message.
    ASSERT_EQ(messages.boxes().size(), 1u);
    EXPECT_EQ(setting("初次打开", "是否"), "2") << "closing without finishing changes nothing";
}

TEST(SetupWizard, ButtonsMessagesAndWrites)
{
    const struct {
        const char *name;
        std::vector<const char *> clicks;
        std::vector<std::string> messages;
        const char *firstOpen;
        const char *saveRecords;
    } cases[] = {
        {"finished without an answer", {"按钮1", "按钮1"}, {"你已完成设置，请重新打开软件", "有一选项未选择,已设为默认"}, "1",
         "0"},
        {"no, then finished", {"按钮4", "按钮1", "按钮1"}, {"你已完成设置，请重新打开软件"}, "1", "1"},
        {"yes, then finished twice", {"按钮3", "按钮1", "按钮1", "按钮1"},
         {"你已完成设置，请重新打开软件", "你已完成设置，请重新打开软件"}, "1", "0"},
        {"answered but not finished", {"按钮4", "按钮1", "按钮2"}, {}, "", "1"},
    };
    // Each case uses a fresh temporary home with no settings file, and a recorder that collects
    // the wizard's boxes.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        std::filesystem::remove(home.settingsFile());
        testsupport::MessageRecorder recorder;
        // Made directly rather than through start-up, so only the wizard's own writes reach the
        // file.
        SetupWizardWindow wizard;
        for (const char *button : c.clicks)
            clickButton(wizard.window.widget(), button);
        std::vector<std::string> texts;
        for (const auto &box : recorder.boxes())
            texts.push_back(box.text);
        EXPECT_EQ(texts, c.messages);
        for (const auto &box : recorder.boxes()) {
            // The default notice appears only when the user finishes without an answer; it has its
            // own title and no icon.
            if (box.text == "有一选项未选择,已设为默认") {
                EXPECT_EQ(box.title, "信息：");
                EXPECT_EQ(box.icon, ui::MessageIcon::None);
            }
        }
        // In "answered but not finished", 按钮2 goes back instead of finishing: 开关 is already
        // written while 是否 is not, so an answer is stored as soon as it is clicked.
        EXPECT_EQ(setting("初次打开", "是否"), c.firstOpen);
        EXPECT_EQ(setting("保存连接记录", "开关"), c.saveRecords);
    }
}

TEST(SetupWizard, BackButtonOnlyAwayFromTheFirstPage)
{
    testsupport::TempHome home;
    SetupWizardWindow wizard;
    EXPECT_EQ(wizard.高级选择夹1.currentPage(), 0);
    EXPECT_FALSE(wizard.按钮2.isEnabled());
    wizard.按钮1.click();
    EXPECT_EQ(wizard.高级选择夹1.currentPage(), 1);
    EXPECT_TRUE(wizard.按钮2.isEnabled());
    // Reached by the tab rather than 按钮1: the back button's state follows any page change.
    wizard.高级选择夹1.setCurrentPage(2); // only by its tab
    EXPECT_TRUE(wizard.按钮2.isEnabled());
    // Two steps back from page 2 reach page 0, where back is disabled again.
    wizard.按钮2.click();
    wizard.按钮2.click();
    EXPECT_EQ(wizard.高级选择夹1.currentPage(), 0);
    EXPECT_FALSE(wizard.按钮2.isEnabled());
    EXPECT_TRUE(wizard.按钮1.isEnabled());
}

TEST_F(ShellTest, PersonalisationChangesTakeEffectAndAreKept)
{
    window = CreateMainWindow();
    ASSERT_NE(window, nullptr);

    // The picker's colour takes effect only when 按钮13 applies it; the caption and the file then
    // hold its decimal form.
    window->颜色选择器1.setColour(0x00336699);
    window->按钮13.click();
    expectThemeColour(*window, 0x00336699);
    EXPECT_EQ(window->透明标签22.caption(), std::to_string(0x00336699));
    EXPECT_EQ(setting("主题颜色", "颜色"), std::to_string(0x00336699));

    const struct {
        const char *choice;
        int border;
        int height;
        bool closeIcon;
        const char *written;
    } borders[] = {
        {"普通边框", 2, 540, false, "2"},
        {"无边框(默认)", 0, 505, true, "0"},
        {"窄标题边框", 4, 540, false, "4"},
        {"别的边框", 4, 540, false, "4"}, // unknown text: nothing changes, nothing is written
    };
    // Each choice is typed into the combo box and applied by 按钮15. The unknown text in the last
    // row leaves the previous 窄标题边框 state, which is why 4 is expected again.
    for (const auto &b : borders) {
        SCOPED_TRACE(b.choice);
        window->组合框1.setCaption(b.choice);
        window->按钮15.click();
        EXPECT_EQ(window->window.borderStyle(), b.border);
        EXPECT_EQ(window->window.height(), b.height);
        expectOuterHeight(*window, b.height);
        EXPECT_EQ(window->window.width(), 798);
        EXPECT_EQ(window->关闭图标.isVisible(), b.closeIcon);
        EXPECT_EQ(setting("软件边框", "边框"), b.written);
    }

    // The next start shows the same colour and border.
    gMainWindow = nullptr;
    delete window;
    // The new window reads the file again, so it shows the applied colour and the last border
    // written, 4.
    window = CreateMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->颜色选择器1.colour(), 0x00336699u);
    EXPECT_EQ(window->window.borderStyle(), 4);
}

TEST_F(ShellTest, SettingsPageButtons)
{
    window = CreateMainWindow();
    ASSERT_NE(window, nullptr);
    // 按钮19 sets the switch to 1 and 按钮18 sets it to 0; each updates the caption, the file and
    // SaveRecordsSwitch together.
    window->按钮19.click();
    EXPECT_EQ(window->透明标签26.caption(), "当前:1");
    EXPECT_EQ(setting("保存连接记录", "开关"), "1");
    EXPECT_EQ(SaveRecordsSwitch.load(), 1);
    window->按钮18.click();
    EXPECT_EQ(window->透明标签26.caption(), "当前:0");
    EXPECT_EQ(setting("保存连接记录", "开关"), "0");
    EXPECT_EQ(SaveRecordsSwitch.load(), 0);

    std::vector<std::string> opened;
    // The handler records the target instead of opening it, and is removed right after the click.
    platform::shell::setOpenHandlerForTesting([&](const std::string &target) {
        opened.push_back(target);
        return true;
    });
    window->按钮17.click();
    platform::shell::setOpenHandlerForTesting(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], platform::shell::favoritesFolder());
    EXPECT_TRUE(messages.boxes().empty());
}

TEST_F(ShellTest, TesterWindowHidesTheMainWindowAndEndsTheProgram)
{
    window = CreateMainWindow();
    ASSERT_NE(window, nullptr);
    // While the "基本" radio button is selected, 按钮14 shows nothing and opens nothing.
    window->按钮14.click(); // "基本" selected: nothing happens
    EXPECT_TRUE(messages.boxes().empty());

    platform::datetime::setTestClock([] { return platform::datetime::LocalTime{2026, 12, 11, 9, 5, 0, 5}; });
    window->单选框6.click();
    // The tester window is modal, so its 按钮1 is clicked from the poll while 按钮14's handler waits.
    whenWindowShows("TesterWindow", [](QWidget *tester) { clickButton(tester, "按钮1"); });
    window->按钮14.click();
    platform::datetime::setTestClock(nullptr);
    ASSERT_EQ(messages.boxes().size(), 1u);
    EXPECT_EQ(messages.boxes()[0].title, "提示");
    // rfind with position 0 checks only that the text starts with this prefix.
    EXPECT_EQ(messages.boxes()[0].text.rfind("此功能为测试功能,遇到Bug请反馈至QQ:", 0), 0u);
    EXPECT_FALSE(window->window.isVisible());
    EXPECT_EQ(ended.exitCode(), 0);

    // The time caption: hour and minute without leading zeros, taken once on opening.
    const struct {
        int hour, minute;
        const char *caption;
    } times[] = {{9, 5, "9:5"}, {0, 0, "0:0"}, {23, 59, "23:59"}, {10, 30, "10:30"}};
    for (const auto &t : times) {
        platform::datetime::setTestClock([&t] { return platform::datetime::LocalTime{2026, 12, 11, t.hour, t.minute, 7, 5}; });
        auto opened = OpenTesterWindow(*window);
        // The clock moves on right after opening, so a caption read at any later time would show
        // 18:44 instead of the opening time.
        platform::datetime::setTestClock([] { return platform::datetime::LocalTime{2026, 12, 11, 18, 44, 0, 5}; });
        EXPECT_EQ(opened->标签1.caption(), t.caption);
    }
    platform::datetime::setTestClock(nullptr);

    auto tester = OpenTesterWindow(*window);
    EXPECT_TRUE(tester->图片框1.hasPicture());
    EXPECT_EQ(tester->window.caption(), "测试器");
    tester->window.show();
    const std::string file = testsupport::screenshotFolder() + "/tester-window.png";
    EXPECT_TRUE(testsupport::renderToPng(tester->window, file));
}

TEST_F(ShellTest, HeaderDragMovesOnlyTheBorderlessWindow)
{
    window = CreateMainWindow();
    ASSERT_NE(window, nullptr);
    // A press on the bare header strip starts the drag timer with period 1; each tick moves the
    // window to the cursor.
    window->图片框1.press();
    EXPECT_EQ(window->时钟1.period(), 1);
    EXPECT_TRUE(window->时钟1.isRunning());
    QCursor::setPos(300, 200);
    // Ticks are driven by hand, so after one the window's top-left is at the cursor, 300,200.
    window->时钟1.tick();
    EXPECT_EQ(window->window.left(), 300);
    EXPECT_EQ(window->window.top(), 200);

    // With border 2 the ticks leave the window where it is, even though the timer runs until
    // release.
    ApplyBorderStyle(*window, 2);
    const int left = window->window.left();
    const int top = window->window.top();
    QCursor::setPos(400, 250);
    window->时钟1.tick();
    EXPECT_EQ(window->window.left(), left);
    EXPECT_EQ(window->window.top(), top);
    window->图片框1.release();
    EXPECT_EQ(window->时钟1.period(), 0);
    EXPECT_FALSE(window->时钟1.isRunning());

    // A press on an icon selects its page and starts no drag.
    window->手机.press();
    EXPECT_EQ(window->时钟1.period(), 0);
}

// A real press, delivered by Qt as a window system's press is: to the control under the cursor, and
// from a control that does not take it, to its parent.
TEST_F(ShellTest, PressOnAHeaderCaptionLabelStartsNoDrag)
{
    window = CreateMainWindow();
    ASSERT_NE(window, nullptr);
    QWidget *top = window->window.widget();
    // Real mouse events need an exposed window and its QWindow handle.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
    QWindow *handle = top->windowHandle();
    ASSERT_NE(handle, nullptr);
    // Page 2 is selected first, so a press that wrongly selected a page would change it.
    window->高级选择夹1.setCurrentPage(2);
    for (ui::Label *label : {&window->标签1, &window->标签2, &window->标签5}) {
        SCOPED_TRACE(label->name());
        const int left = window->window.left();
        const int topEdge = window->window.top();
        // The cursor is moved away from the label, so a drag that did start would visibly move the
        // window.
        QCursor::setPos(left + 500, topEdge + 300);
        const QPoint at = label->widget()->mapTo(top, QPoint(label->width() / 2, label->height() / 2));
        // Confirms the press lands on the label itself and not on a sibling drawn over it.
        ASSERT_EQ(top->childAt(at), label->widget());
        // Delivered through Qt as a system press, so a label that ignored it would pass it to the
        // header strip beneath.
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(window->时钟1.period(), 0);
        EXPECT_FALSE(window->时钟1.isRunning());
        // Gives a started drag timer time to tick before the window's position is checked.
        testsupport::processEvents(std::chrono::milliseconds(30));
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(window->window.left(), left);
        EXPECT_EQ(window->window.top(), topEdge);
        EXPECT_EQ(window->高级选择夹1.currentPage(), 2) << "a caption label selects no page";
    }
    // The bare strip beside them starts the drag, and its release stops it.
    const QPoint bare = window->图片框1.widget()->mapTo(top, QPoint(600, 30));
    ASSERT_EQ(top->childAt(bare), window->图片框1.widget());
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, bare);
    EXPECT_EQ(window->时钟1.period(), 1);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, bare);
    EXPECT_EQ(window->时钟1.period(), 0);
}

TEST_F(ShellTest, WindowsTheUserClosesHaveATitleBarAndACloseButton)
{
    // Made directly, without start-up, to check only their frames.
    SetupWizardWindow wizard;
    expectClosableFrame(wizard.window.widget(), qtText("设置Kelm助手"));
    TesterWindow tester;
    expectClosableFrame(tester.window.widget(), qtText("测试器"));
    DeviceHelpWindow help;
    expectClosableFrame(help.window.widget(), qtText("连接设备帮助"));

    // The main window keeps the border style it is given: none by default, a title bar with one.
    window = CreateMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->window.widget()->windowFlags().testFlag(Qt::FramelessWindowHint));
    // Codes 2 and 4 are both bordered styles that come with a title bar.
    for (int code : {2, 4}) {
        ApplyBorderStyle(*window, code);
        EXPECT_FALSE(window->window.widget()->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(window->window.widget()->windowFlags().testFlag(Qt::WindowTitleHint));
    }
    ApplyBorderStyle(*window, 0);
    EXPECT_TRUE(window->window.widget()->windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST(MessageBoxFrame, ARealBoxHasItsTitleAndACloseButton)
{
    // With no handler installed, a real modal box is shown.
    ui::setMessageBoxHandler(nullptr);
    bool seen = false;
    // The box blocks messageBox, so the checks run from a timer. An ASSERT failure returns from
    // the lambda only, which leaves seen false and fails the test.
    QTimer::singleShot(50, [&seen] {
        QWidget *box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        seen = true;
        expectClosableFrame(box, qtText("提示"));
        box->close(); // what the close button does
    });
    ui::messageBox("你已完成设置，请重新打开软件", ui::MessageIcon::Information, "提示");
    EXPECT_TRUE(seen);
}

TEST_F(ShellTest, RendersTheWizardAndThePersonalPages)
{
    SetupWizardWindow wizard;
    wizard.window.show();
    EXPECT_TRUE(testsupport::renderToPng(wizard.window, testsupport::screenshotFolder() + "/setup-wizard.png"));
    window = CreateMainWindow();
    ASSERT_NE(window, nullptr);
    // Page 3 holds the personal pages; each of its three inner pages is rendered in turn.
    window->高级选择夹1.setCurrentPage(3);
    for (int page = 0; page < 3; ++page) {
        window->高级选择夹3.setCurrentPage(page);
        EXPECT_TRUE(testsupport::renderToPng(window->window, testsupport::screenshotFolder() + "/personal-page" +
                                                                 std::to_string(page) + ".png"));
    }
}

} // namespace
