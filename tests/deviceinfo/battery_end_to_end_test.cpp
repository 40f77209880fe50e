// Battery health end to end: the started program, our device libraries and the virtual iPhone. An
// arrival shows the six battery texts after the 26 rows (the battery query is the last request of
// the refresh), every read leaves a history row that the chart draws, odd and missing entries show
// "未读取", a damaged or locked history file is reported and nothing else changes, and the device
// report is a PDF whose text (read back with pdftotext) masks the identifiers unless asked not to.
#include "window/log_pane.h"
#include "window/main_window.h"
#include "commands/device_commands.h"
#include "deviceinfo/battery_history.h"
#include "platform/database/database.h"
#include "platform/datetime/clock.h"
#include "platform/shell/folders.h"
#include "platform/shell/open.h"
#include "platform/text/text.h"
#include "program_test_support.h"
#include "test_support.h"
#include "virtual_iphone_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

constexpr char kIphoneUdid[] = "00008030-001A2B3C4D5E6F70";

// The iPhone profile with its battery entry's figures replaced (the profile is edited as text).
std::string iphoneWithBattery(kelm::test::VirtualIphone &phone, int cycles, int nominal)
{
    std::ifstream in(kelm::test::VirtualIphone::profilePath("iphone.json"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto replace = [&](const std::string &from, const std::string &to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    };
    replace("\"CycleCount\": {\"integer\": 412}", "\"CycleCount\": {\"integer\": " + std::to_string(cycles) + "}");
    replace("\"NominalChargeCapacity\": {\"integer\": 2706}",
            "\"NominalChargeCapacity\": {\"integer\": " + std::to_string(nominal) + "}");
    return phone.writeProfile("iphone-" + std::to_string(cycles) + ".json", text);
}

std::vector<std::string> batteryTexts(const MainWindow &w)
{
    return {w.透明标签_电池健康度.caption(), w.透明标签_充电次数.caption(), w.透明标签_设计容量.caption(),
            w.透明标签_实际容量.caption(),   w.透明标签_电池温度.caption(),   w.透明标签_电池电压.caption()};
}

// The UTF-8 text pdftotext reads out of a PDF file (GBK path), as a reader searching or copying it
// gets it: exactly the characters written (no radical look-alikes for 手 or 色). Empty when it cannot
// be read.
std::string pdfText(const std::string &gbkPath)
{
    const std::string out = testsupport::screenshotFolder() + "/report-text.txt";
    const std::string command =
        "pdftotext -layout '" + platform::text::gbkToUtf8(gbkPath) + "' '" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(out, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool hasText(const std::string &utf8, const std::string &gbk)
{
    return utf8.find(platform::text::gbkToUtf8(gbk)) != std::string::npos;
}

class BatteryEndToEndTest : public testsupport::StartedProgramTest {
protected:
    static void SetUpTestSuite()
    {
        // Each clock reading five days after the one before, so the history spans dates.
        platform::datetime::setTestClock([] {
            static std::atomic<int> tick{0};
            const std::time_t t = 1893456000 + static_cast<std::time_t>(tick++) * 5 * 86400; // 2030-01-01
            std::tm tm{};
            localtime_r(&t, &tm);
            return platform::datetime::LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                                 tm.tm_hour,         tm.tm_min,     tm.tm_sec};
        });
        StartedProgramTest::SetUpTestSuite();
        window->高级选择夹2.setCurrentPage(1);
        fs::create_directories(testsupport::screenshotFolder());
    }

    // Plugs a profile and waits until its refresh has shown the battery (the refresh's last step).
    std::string plugAndWait(const std::string &profile)
    {
        window->编辑框_log.setCaption("");
        window->透明标签_电池电压.setCaption("");
        const std::string udid = phone->plug(profile);
        EXPECT_FALSE(udid.empty()) << phone->lastError();
        EXPECT_TRUE(testsupport::waitUntil([&] { return !window->透明标签_电池电压.caption().empty(); },
                                           std::chrono::seconds(30)))
            << testing::PrintToString(testsupport::logMessages(*window));
        return udid;
    }

    void unplugAndWait(const std::string &udid)
    {
        EXPECT_TRUE(phone->unplug(udid));
        EXPECT_TRUE(testsupport::waitUntil([&] { return window->超级列表框1.rowCount() == 0; }));
    }
};

TEST_F(BatteryEndToEndTest, ThreeConnectionsAndAClickShowTheBatteryAndLeaveAHistoryRowEach)
{
    struct Connection {
        int cycles;
        int nominal;
        std::string health;
    };
    const std::vector<Connection> connections = {{380, 2768, "89%"}, {396, 2737, "88%"}, {412, 2706, "87%"}};
    for (const Connection &c : connections) {
        SCOPED_TRACE(c.cycles);
        const std::string udid = plugAndWait(iphoneWithBattery(*phone, c.cycles, c.nominal));
        ASSERT_EQ(udid, kIphoneUdid);
        EXPECT_EQ(window->超级列表框1.rowCount(), 26);
        EXPECT_EQ(batteryTexts(*window),
                  (std::vector<std::string>{"电池健康度:" + c.health, "充电次数:" + std::to_string(c.cycles),
                                            "设计容量:3110mAh", "实际容量:" + std::to_string(c.nominal) + "mAh",
                                            "温度:30.5°C", "电压:4.11V"}));
        // The battery query comes after every value read of the refresh: the rows never wait for it.
        const std::vector<std::string> requests = phone->requests(udid);
        const auto query = std::find(requests.begin(), requests.end(), "diagnostics IORegistry Entry=AppleSmartBattery");
        ASSERT_NE(query, requests.end());
        const auto lastValue = std::find_if(requests.rbegin(), requests.rend(),
                                            [](const std::string &r) { return r.rfind("GetValue", 0) == 0; });
        ASSERT_NE(lastValue, requests.rend());
        EXPECT_LT(lastValue.base() - requests.begin(), query - requests.begin());
        if (c.cycles == connections.front().cycles) {
            // 获取 reads the battery again (on the device thread, after the click has shown the rows).
            window->透明标签_电池电压.setCaption("");
            window->超级列表框1.clear();
            window->按钮27.click();
            EXPECT_TRUE(testsupport::waitUntil([&] { return window->超级列表框1.rowCount() >= 26; }));
            EXPECT_EQ(window->超级列表框1.rowCount(), 26);
            EXPECT_TRUE(testsupport::waitUntil([&] { return !window->透明标签_电池电压.caption().empty(); }));
            EXPECT_EQ(window->透明标签_电池电压.caption(), "电压:4.11V");
        }
        if (c.cycles == connections.back().cycles) {
            // The report of the last connection charts the whole history (kept as a picture to look at).
            std::string opened;
            platform::shell::setOpenHandlerForTesting([&](const std::string &target) {
                opened = target;
                return true;
            });
            window->按钮_导出设备报告.click();
            platform::shell::setOpenHandlerForTesting(nullptr);
            ASSERT_FALSE(opened.empty());
            fs::copy_file(platform::text::gbkToUtf8(opened), testsupport::screenshotFolder() + "/report-history.pdf",
                          fs::copy_options::overwrite_existing);
        }
        unplugAndWait(udid);
    }

    // One row per read: the three arrivals and the click on the first connection.
    const std::vector<BatteryHistoryRow> rows = BatteryHistoryOf(kIphoneUdid);
    const std::vector<Connection> reads = {connections[0], connections[0], connections[1], connections[2]};
    ASSERT_EQ(rows.size(), reads.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].udid, kIphoneUdid);
        EXPECT_EQ(rows[i].chargePercent, 87);
        EXPECT_EQ(std::to_string(rows[i].healthPercent.value_or(0)) + "%", reads[i].health);
        EXPECT_EQ(rows[i].cycleCount, reads[i].cycles);
        EXPECT_EQ(rows[i].designCapacity, 3110);
        EXPECT_EQ(rows[i].fullChargeCapacity, reads[i].nominal);
        if (i > 0) {
            EXPECT_GT(rows[i].time, rows[i - 1].time);
        }
    }
    // The chart draws the device's history: one point per read on each axis.
    const platform::ui::ChartData &chart = window->电池历史图.chart();
    ASSERT_EQ(chart.left.points.size(), 4u);
    ASSERT_EQ(chart.right.points.size(), 4u);
    EXPECT_EQ(chart.left.points.back().value, 87);
    EXPECT_EQ(chart.right.points.back().value, 412);

    // Pictures to look at: the page, and the chart alone as the report draws it.
    ASSERT_TRUE(testsupport::renderToPng(window->高级选择夹2, testsupport::screenshotFolder() + "/battery-page.png"));
    const std::vector<uint8_t> png = platform::ui::renderChartPng(chart, 480, 260);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::string(png.begin(), png.begin() + 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::ofstream(testsupport::screenshotFolder() + "/battery-chart.png", std::ios::binary)
        .write(reinterpret_cast<const char *>(png.data()), static_cast<std::streamsize>(png.size()));
}

TEST_F(BatteryEndToEndTest, OddAndMissingEntriesShowNotRead)
{
    struct Case {
        const char *profile;
        std::vector<std::string> texts;
        size_t historyRows; // an entry that was read is recorded, one that was not is not
    };
    const std::vector<Case> cases = {
        {"battery-odd.json",
         {"电池健康度:未读取", "充电次数:未读取", "设计容量:未读取", "实际容量:2650mAh", "温度:-8.5°C", "电压:未读取"},
         1},
        {"ipad-no-phone.json",
         {"电池健康度:未读取", "充电次数:未读取", "设计容量:未读取", "实际容量:未读取", "温度:未读取", "电压:未读取"},
         0},
        // A newer system: the capacities only in the entry's BatteryData dictionary.
        {"battery-nested.json",
         {"电池健康度:87%", "充电次数:503", "设计容量:3110mAh", "实际容量:2700mAh", "温度:29.5°C", "电压:4.17V"},
         1},
        // An older system: the entry answered with Success and nothing in it.
        {"battery-empty.json",
         {"电池健康度:未读取", "充电次数:未读取", "设计容量:未读取", "实际容量:未读取", "温度:未读取", "电压:未读取"},
         0},
        // iPhone 7 and older: no AppleSmartBattery entry; the battery is in AppleARMPMUCharger.
        {"real-iphone7.json",
         {"电池健康度:81%", "充电次数:618", "设计容量:1960mAh", "实际容量:1587mAh", "温度:28.3°C", "电压:3.91V"},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        const std::string udid = plugAndWait(c.profile);
        EXPECT_EQ(window->超级列表框1.rowCount(), 26);
        EXPECT_EQ(batteryTexts(*window), c.texts);
        EXPECT_EQ(BatteryHistoryOf(udid).size(), c.historyRows);
        unplugAndWait(udid);
    }
}

TEST_F(BatteryEndToEndTest, ADamagedOrLockedHistoryIsReportedAndTheRefreshGoesOn)
{
    struct Case {
        const char *what;
        std::function<std::shared_ptr<void>()> spoil; // makes the file unusable while its result lives
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"damaged",
         [] {
             std::ofstream(platform::text::gbkToUtf8(BatteryHistoryPath()), std::ios::binary)
                 << std::string(4096, 'x');
             return std::shared_ptr<void>();
         },
         "file is not a database"},
        {"locked by another program",
         [] {
             auto other = std::make_shared<platform::database::Database>();
             std::string error;
             EXPECT_TRUE(other->open(BatteryHistoryPath(), 0, error)) << error;
             EXPECT_TRUE(other->execute("BEGIN EXCLUSIVE", {}, error)) << error;
             return std::shared_ptr<void>(other);
         },
         "database is locked"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Closed first: a file removed under the open history would leave its write-ahead log behind,
        // and a log beside the spoilt file would still be read as the history.
        ResetBatteryHistoryState();
        fs::remove(platform::text::gbkToUtf8(BatteryHistoryPath()));
        const std::shared_ptr<void> spoiled = c.spoil();
        const std::string udid = plugAndWait("iphone.json");
        EXPECT_EQ(window->超级列表框1.rowCount(), 26);
        EXPECT_EQ(window->透明标签_电池健康度.caption(), "电池健康度:87%");
        const std::string expected =
            "电池历史记录不可用,本次运行不再记录>>" + BatteryHistoryPath() + " (" + c.reason + ")";
        EXPECT_TRUE(testsupport::logHas(*window, expected)) << testing::PrintToString(testsupport::logMessages(*window));
        EXPECT_TRUE(window->电池历史图.chart().left.points.empty());
        unplugAndWait(udid);
    }
}

// Another program holds the history file locked: the device thread, giving up on the history, logs a
// line, and 导出设备报告 is clicked while that line is being written (the log pane's change handler
// runs inside the device thread's hand-off). The report reads the history too: it must not wait for
// a lock the device thread keeps while it waits for the window thread.
TEST_F(BatteryEndToEndTest, AReportClickedWhileTheLockedHistoryIsLoggedDoesNotDeadlock)
{
    ResetBatteryHistoryState();
    fs::remove(platform::text::gbkToUtf8(BatteryHistoryPath()));
    platform::database::Database other;
    std::string error;
    ASSERT_TRUE(other.open(BatteryHistoryPath(), 0, error)) << error;
    ASSERT_TRUE(other.execute("BEGIN EXCLUSIVE", {}, error)) << error;

    std::vector<std::string> opened;
    platform::shell::setOpenHandlerForTesting([&](const std::string &target) {
        opened.push_back(target);
        return true;
    });
    bool clicked = false;
    window->编辑框_log.onChange([&] {
        if (!clicked && window->编辑框_log.caption().find("电池历史记录不可用") != std::string::npos) {
            clicked = true;
            window->按钮_导出设备报告.click();
        }
    });
    const std::string udid = plugAndWait("iphone.json");
    window->编辑框_log.onChange(nullptr);
    platform::shell::setOpenHandlerForTesting(nullptr);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(opened.size(), 1u) << testing::PrintToString(testsupport::logMessages(*window));
    unplugAndWait(udid);
    ResetBatteryHistoryState();
}

TEST_F(BatteryEndToEndTest, TheReportMasksIdentifiersUnlessAskedAndNeedsADevice)
{
    std::vector<std::string> opened;
    platform::shell::setOpenHandlerForTesting([&](const std::string &target) {
        opened.push_back(target);
        return true;
    });
    const std::string udid = plugAndWait("iphone.json");
    window->高级选择夹2.setCurrentPage(0);

    struct Case {
        bool full;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    const std::vector<Case> cases = {
        {false,
         {"F2LZ******2J", "3567*********63", "3567*********71", "0000*******************70",
          "仅显示首4位和末2位"},
         {"F2LZK0XHN72J", "356789101234563", "356789101234571", kIphoneUdid}},
        {true, {"F2LZK0XHN72J", "356789101234563", "356789101234571", kIphoneUdid}, {"F2LZ******2J", "仅显示"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.full);
        window->选择框_显示完整序列号.setTicked(c.full);
        const size_t before = opened.size();
        window->按钮_导出设备报告.click();
        ASSERT_EQ(opened.size(), before + 1);
        const std::string path = opened.back();
        EXPECT_EQ(path.rfind(platform::shell::documentsFolder(), 0), 0u) << path;
        EXPECT_TRUE(testsupport::logHas(*window, "设备报告已导出:" + path));
        const std::string text = pdfText(path);
        ASSERT_FALSE(text.empty()) << "pdftotext could not read " << path;
        for (const std::string &s : std::vector<std::string>{"设备报告", "iPhone 11(iPhone12,1)", "白色", "63G",
                                                             "14.2(18B92)", "已激活(Activated)", "电池健康度", "87%",
                                                             "412", "3110mAh", "30.5°C", "4.11V", "a4:83:e7:12:34:56",
                                                             "电池健康度与充电次数"})
            EXPECT_TRUE(hasText(text, s)) << s;
        for (const std::string &s : c.shown)
            EXPECT_TRUE(hasText(text, s)) << s;
        for (const std::string &s : c.hidden)
            EXPECT_FALSE(hasText(text, s)) << s;
        if (!c.full)
            fs::copy_file(platform::text::gbkToUtf8(path), testsupport::screenshotFolder() + "/report.pdf",
                          fs::copy_options::overwrite_existing);
    }

    // Without a device the button says so and writes nothing.
    unplugAndWait(udid);
    const size_t before = opened.size();
    window->按钮_导出设备报告.click();
    EXPECT_EQ(opened.size(), before);
    EXPECT_TRUE(testsupport::logHas(*window, NoDeviceLogLine));
    platform::shell::setOpenHandlerForTesting(nullptr);
}

} // namespace
