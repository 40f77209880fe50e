// The 备份与恢复 window end to end: the started program, our device libraries and the virtual iPhone.
// The button opens the window for the device shown; 立即备份 asks for the passcode on the phone, shows
// progress and ends with a complete backup in the list; a second backup while one runs is refused;
// 恢复 asks first, the phone restarts and the program connects again by itself; a picture of the
// window in the middle of a backup goes to the screenshots folder.
#include "backup/backup_window.h"
#include "window/main_window.h"
#include "platform/text/text.h"
#include "platform/ui/input_dialogs.h"
#include "platform/ui/question_box.h"
#include "program_test_support.h"
#include "test_support.h"
#include "virtual_iphone_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr char kPhone[] = "00008101-0016AB2C3D4EBA01";

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

class BackupWindowTest : public testsupport::StartedProgramTest {
protected:
    std::string phoneState(const std::string &key)
    {
        for (const std::string &line : phone->send(std::string("backupstate ") + kPhone).lines)
            if (line.rfind(key + " ", 0) == 0)
                return line.substr(key.size() + 1);
        return {};
    }
    // Waits for the job of the window to end, typing the passcode on the phone when it asks, and for
    // the list read after it.
    void finishJob(BackupWindow &bw)
    {
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                if (phoneState("passcode") == "waiting")
                    phone->send(std::string("passcode ") + kPhone);
                return bw.job == nullptr && !bw.listPending();
            },
            std::chrono::seconds(60)));
    }
};

TEST_F(BackupWindowTest, BackupShowsProgressEndsCompleteAndRestoreRestartsThePhone)
{
    testsupport::MessageRecorder boxes;
    ASSERT_EQ(phone->plug(kelm::test::VirtualIphone::profilePath("backup-iphone.json")), kPhone) << phone->lastError();
    ASSERT_TRUE(testsupport::waitUntil([&] { return window->超级列表框1.rowCount() == 26; }, std::chrono::seconds(30)));
    EXPECT_EQ(window->按钮_备份与恢复.caption(), "备份与恢复");
    window->按钮_备份与恢复.click();
    BackupWindow *bw = CurrentBackupWindow();
    ASSERT_NE(bw, nullptr);
    EXPECT_EQ(bw->window.caption(), "备份与恢复");
    EXPECT_TRUE(contains(bw->标签_设备.caption(), kPhone));
    EXPECT_TRUE(testsupport::waitUntil([&] { return bw->标签_加密.caption() == "备份加密：未开启"; }));
    EXPECT_EQ(bw->列表_备份.rowCount(), 0);

    // The first backup: the passcode on the phone, then a complete backup in the list.
    bw->按钮_立即备份.click();
    EXPECT_TRUE(testsupport::waitUntil([&] { return contains(bw->标签_状态.caption(), "请在手机上输入锁屏密码"); },
                                       std::chrono::seconds(20)))
        << platform::text::gbkToUtf8(bw->标签_状态.caption());
    EXPECT_FALSE(bw->按钮_立即备份.isEnabled());
    EXPECT_TRUE(bw->按钮_取消.isEnabled());
    finishJob(*bw);
    EXPECT_TRUE(contains(bw->lastOutcome, "备份完成")) << platform::text::gbkToUtf8(bw->lastOutcome);
    ASSERT_EQ(bw->列表_备份.rowCount(), 1);
    EXPECT_EQ(bw->列表_备份.cell(0, 1), "iPhone12,1");
    EXPECT_EQ(bw->列表_备份.cell(0, 2), "18.4.1");
    EXPECT_EQ(bw->列表_备份.cell(0, 5), "否");
    EXPECT_EQ(bw->列表_备份.cell(0, 6), "完整");
    EXPECT_TRUE(fs::is_regular_file(fs::path(bw->root) / kPhone / "Manifest.db"));

    // The next one, with every file changed on the phone, pauses before the phone's seventh file (the
    // computer then has Status.plist and Manifest.db sent back, a new Status.plist and six files), so
    // the window can be seen in the middle of a backup.
    phone->send(std::string("backupchange ") + kPhone + " 8");
    phone->send(std::string("delay ") + kPhone + " BackupFile:7 3000");
    bw->按钮_立即备份.click();
    phone->send(std::string("passcode ") + kPhone);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            if (phoneState("passcode") == "waiting")
                phone->send(std::string("passcode ") + kPhone);
            return contains(bw->标签_状态.caption(), "已接收 9 个文件");
        },
        std::chrono::seconds(20)))
        << platform::text::gbkToUtf8(bw->标签_状态.caption());
    fs::create_directories(testsupport::screenshotFolder());
    EXPECT_TRUE(testsupport::renderToPng(bw->window, testsupport::screenshotFolder() + "/backup-window.png"));
    // A second backup of the same phone while this one runs is refused with a message.
    bw->StartBackup();
    ASSERT_FALSE(boxes.boxes().empty());
    EXPECT_TRUE(contains(boxes.boxes().back().text, "正在备份或恢复"));
    finishJob(*bw);
    EXPECT_TRUE(contains(bw->lastOutcome, "备份完成")) << platform::text::gbkToUtf8(bw->lastOutcome);
    EXPECT_EQ(phoneState("backup"), "incremental 7 files"); // the empty file stays the same

    // 更改加密: on with a password typed twice; off refused for a wrong password, then taken.
    std::vector<std::string> answers;
    platform::ui::setInputHandler([&](const platform::ui::InputRequest &) -> std::optional<std::string> {
        if (answers.empty())
            return std::nullopt;
        std::string next = answers.front();
        answers.erase(answers.begin());
        return next;
    });
    const std::vector<std::pair<std::vector<std::string>, std::pair<std::string, std::string>>> changes{
        {{"备份密码", "备份密码"}, {"备份加密已开启", "备份加密：已开启"}},
        {{"不对的密码"}, {"备份密码不正确", "备份加密：已开启"}},
        {{"备份密码"}, {"备份加密已关闭", "备份加密：未开启"}},
    };
    for (const auto &[typed, expected] : changes) {
        SCOPED_TRACE(expected.first);
        answers = typed;
        bw->按钮_更改加密.click();
        ASSERT_NE(bw->job, nullptr);
        EXPECT_FALSE(bw->按钮_更改加密.isEnabled());
        finishJob(*bw);
        EXPECT_TRUE(answers.empty());
        EXPECT_TRUE(contains(bw->lastOutcome, expected.first)) << platform::text::gbkToUtf8(bw->lastOutcome);
        EXPECT_TRUE(testsupport::waitUntil([&] { return contains(bw->标签_加密.caption(), expected.second); }))
            << platform::text::gbkToUtf8(bw->标签_加密.caption());
    }
    platform::ui::setInputHandler(nullptr);

    // 恢复: the question says what will be replaced; the phone restarts and the program reconnects.
    std::string asked;
    platform::ui::setQuestionHandler([&](const std::string &text) {
        asked = text;
        return true;
    });
    auto departures = [&] {
        int n = 0;
        for (const std::string &line : testsupport::logMessages(*window))
            n += contains(line, "设备断开连接") ? 1 : 0;
        return n;
    };
    const int departedBefore = departures();
    bw->列表_备份.selectRow(0);
    bw->按钮_恢复.click();
    platform::ui::setQuestionHandler(nullptr);
    EXPECT_TRUE(contains(asked, "将被备份中的内容替换")) << asked;
    EXPECT_TRUE(contains(asked, "重新启动"));
    finishJob(*bw);
    EXPECT_TRUE(contains(bw->lastOutcome, "恢复完成")) << platform::text::gbkToUtf8(bw->lastOutcome);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return departures() > departedBefore && window->超级列表框1.rowCount() == 26; }, std::chrono::seconds(30)));
    EXPECT_EQ(phoneState("restore"), "exact 8 files"); // the phone got back exactly what it backed up
    CloseBackupWindow();
}

// The phone's backup encryption as the window shows it: on, off (false, or no such value: a phone that
// never turned it on), and unknown when the phone refuses the read, never "off" then; 更改加密 asks
// nothing while the state is unknown and reads it again.
TEST_F(BackupWindowTest, EncryptionIsUnknownWhenTheReadFailsAndOffOnlyWhenThePhoneSaysSo)
{
    testsupport::MessageRecorder boxes;
    ASSERT_EQ(phone->plug(kelm::test::VirtualIphone::profilePath("backup-iphone.json")), kPhone) << phone->lastError();
    ASSERT_TRUE(testsupport::waitUntil([&] { return window->超级列表框1.rowCount() == 26; }, std::chrono::seconds(30)));
    const std::string selector = std::string(kPhone) + " GetValue:com.apple.mobile.backup:WillEncrypt ";
    struct Case {
        const char *value;  // WillEncrypt on the phone
        const char *answer; // the phone's answer to the read ("-": the value)
        const char *shown;
        bool logged;
    };
    const Case cases[] = {
        {R"({"bool":false})", "-", "备份加密：未开启", false},
        {R"({"bool":true})", "-", "备份加密：已开启", false},
        {R"({"bool":false})", "MissingValue", "备份加密：未开启", false},
        {R"({"bool":true})", "GetProhibited", "备份加密：未知", true},
        {R"({"bool":false})", "SessionInactive", "备份加密：未知", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.value) + " " + c.answer);
        ASSERT_TRUE(phone->send(std::string("set ") + kPhone + " com.apple.mobile.backup WillEncrypt " + c.value).ok);
        ASSERT_TRUE(phone->send(std::string("error ") + selector + c.answer).ok);
        const std::size_t linesBefore = testsupport::logMessages(*window).size();
        window->按钮_备份与恢复.click();
        BackupWindow *bw = CurrentBackupWindow();
        ASSERT_NE(bw, nullptr);
        EXPECT_TRUE(testsupport::waitUntil([&] { return bw->willEncrypt->load() >= 0; }));
        EXPECT_TRUE(testsupport::waitUntil([&] { return contains(bw->标签_加密.caption(), c.shown); }))
            << platform::text::gbkToUtf8(bw->标签_加密.caption());
        const std::vector<std::string> lines = testsupport::logMessages(*window);
        bool logged = false;
        for (std::size_t i = linesBefore; i < lines.size(); ++i)
            logged = logged || contains(lines[i], "读取手机的备份加密设置失败");
        EXPECT_EQ(logged, c.logged);
        if (c.logged && contains(c.answer, "GetProhibited")) {
            fs::create_directories(testsupport::screenshotFolder());
            EXPECT_TRUE(testsupport::renderToPng(bw->window, testsupport::screenshotFolder() +
                                                                 "/backup-window-encryption-unknown.png"));
        }
        if (c.logged) {
            // Unknown: 更改加密 asks for no password and starts nothing; the state is read again.
            bool asked = false;
            platform::ui::setInputHandler([&](const platform::ui::InputRequest &) -> std::optional<std::string> {
                asked = true;
                return std::nullopt;
            });
            ASSERT_TRUE(phone->send(std::string("error ") + selector + "-").ok);
            bw->按钮_更改加密.click();
            platform::ui::setInputHandler(nullptr);
            EXPECT_FALSE(asked);
            EXPECT_EQ(bw->job, nullptr);
            ASSERT_FALSE(boxes.boxes().empty());
            EXPECT_TRUE(contains(boxes.boxes().back().text, "没能读取手机的备份加密设置"));
            const std::string now = contains(c.value, "true") ? "备份加密：已开启" : "备份加密：未开启";
            EXPECT_TRUE(testsupport::waitUntil([&] { return contains(bw->标签_加密.caption(), now); }))
                << platform::text::gbkToUtf8(bw->标签_加密.caption());
        }
        CloseBackupWindow();
    }
}

} // namespace
