// The device-information refresh end to end: the main window started as the program starts it, our
// device libraries from the build and the virtual iPhone behind a private usbmuxd socket. An arrival
// ends in 26 rows, a record in the record file, the outcome line or warning, the gauges and the
// identifier boxes; clicks on 按钮27 add blocks of 26 rows and records without ever overlapping a
// refresh of the device thread; hostile devices show what can be shown.
#include "window/main_window.h"
#include "window/settings.h"
#include "app/startup.h"
#include "device/device_context.h"
#include "device/device_thread.h"
#include "deviceinfo/connection_record.h"
#include "deviceinfo/info_display.h"
#include "deviceinfo/value_text.h"
#include "platform/datetime/clock.h"
#include "platform/ini/ini.h"
#include "platform/shell/folders.h"
#include "platform/text/text.h"
#include "platform/ui/clipboard.h"
#include "program_test_support.h"
#include "test_support.h"
#include "virtual_iphone_fixture.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

namespace {

std::vector<std::string> rows(const MainWindow &w)
{
    std::vector<std::string> out;
    for (int i = 0; i < w.超级列表框1.rowCount(); ++i)
        out.push_back(w.超级列表框1.cell(i, 0));
    return out;
}

std::vector<std::string> fileLines(const std::string &gbkPath)
{
    std::ifstream in(platform::text::gbkToUtf8(gbkPath), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    EXPECT_EQ(start, text.size()) << "every line of the record file ends in CR LF";
    return lines;
}

std::vector<std::string> recordSections()
{
    std::vector<std::string> out;
    for (const std::string &line : fileLines(ConnectionRecordPath()))
        if (line.rfind("[", 0) == 0)
            out.push_back(line);
    return out;
}

// The (at most ten) lines that follow the header of the file's last record.
std::vector<std::string> linesOfLastRecord()
{
    const std::vector<std::string> sections = recordSections();
    const std::vector<std::string> file = fileLines(ConnectionRecordPath());
    if (sections.empty())
        return {};
    const auto at = std::find(file.begin(), file.end(), sections.back());
    if (at == file.end())
        return {};
    return std::vector<std::string>(at + 1, std::min(at + 11, file.end()));
}

// The GetValue requests of the device's lockdown log.
// The program's value reads: every GetValue but the version read the device library makes before the
// first session of an arrival (GetValue ProductVersion, without a session).
std::vector<std::string> valueRequests(kelm::test::VirtualIphone &phone, const std::string &udid)
{
    // The library's own version read comes before an arrival's session; a log cleared after the
    // arrival has no session start, and every ProductVersion in it is a read of the information.
    const std::vector<std::string> requests = phone.requests(udid);
    const bool arrivalLogged = std::find(requests.begin(), requests.end(), "StartSession") != requests.end();
    std::vector<std::string> out;
    bool sessionSeen = false;
    for (const std::string &request : requests) {
        sessionSeen = sessionSeen || request == "StartSession";
        const bool versionRead = arrivalLogged && !sessionSeen && request == "GetValue Key=ProductVersion";
        if (request.rfind("GetValue", 0) == 0 && !versionRead)
            out.push_back(request);
    }
    return out;
}

// A shipped profile with members replaced (a JSON text edited as text: `"Key": {...}` lines). The
// profiles are UTF-8: `from` is GBK like every literal here, `to` is UTF-8.
std::string editedProfile(const std::string &name, const std::vector<std::pair<std::string, std::string>> &edits)
{
    std::ifstream in(kelm::test::VirtualIphone::profilePath(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    for (const auto &[from, to] : edits) {
        const std::string utf8From = platform::text::gbkToUtf8(from);
        const size_t at = text.find(utf8From);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, utf8From.size(), to);
    }
    return text;
}

class DeviceInfoEndToEndTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        phone = new kelm::test::VirtualIphone;
        ASSERT_FALSE(phone->start().empty()) << phone->lastError();
        phone->exportAddress();
        home = new testsupport::TempHome;
        messages = new testsupport::MessageRecorder;
        testsupport::registerDeviceLibraries(*home, KELM_TEST_BIN_DIR);
        // Not a first start, and connection records kept.
        const std::string settings = platform::shell::documentsFolder() + "Kelm助手_用户配置.ini";
        platform::ini::writeString(settings, "初次打开", "是否", "1");
        platform::ini::writeString(settings, "保存连接记录", "开关", "0");
        // Each clock reading one second later, so that every record gets a section of its own.
        platform::datetime::setTestClock([] {
            static std::atomic<int> tick{0};
            const int t = tick++;
            return platform::datetime::LocalTime{2030, 1, 2 + t / 86400, (t / 3600) % 24, (t / 60) % 60, t % 60};
        });
        CreateDeviceContext();
        window = CreateMainWindow();
        ASSERT_NE(window, nullptr);
        window->高级选择夹1.setCurrentPage(1);
        ASSERT_EQ(SaveRecordsSwitch.load(), 0);
    }
    static void TearDownTestSuite()
    {
        // Stopped as the program stops it before it ends: exit handlers then release what it writes
        // (the battery history it keeps) only after it has ended. The window and context stay.
        EXPECT_TRUE(StopDeviceThread(kDeviceThreadStopLimit));
        phone->stop();
    }

    // Empties what a refresh fills, so that the next one can be waited for.
    void resetWindow()
    {
        window->编辑框_log.setCaption("");
        window->编辑框3.setCaption("");
        window->透明标签_电池电压.setCaption("");
        window->超级列表框1.clear();
    }

    // Plugs a profile and waits until its refresh has finished (step E fills 编辑框3, the battery step
    // after it the battery texts).
    std::string plugAndWaitForRefresh(const std::string &profile, const std::string &serial = "F2LZK0XHN72J")
    {
        resetWindow();
        const std::string udid = phone->plug(profile);
        EXPECT_FALSE(udid.empty()) << phone->lastError();
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                return window->超级列表框1.rowCount() >= 26 && window->编辑框3.caption() == serial &&
                       !window->透明标签_电池电压.caption().empty();
            },
            std::chrono::seconds(30)))
            << testing::PrintToString(testsupport::logMessages(*window));
        testsupport::processEvents(std::chrono::milliseconds(50));
        return udid;
    }

    void unplugAndWait(const std::string &udid)
    {
        EXPECT_TRUE(phone->unplug(udid));
        EXPECT_TRUE(testsupport::waitUntil([&] { return window->超级列表框1.rowCount() == 0; }))
            << "a departure empties the list";
    }

    static kelm::test::VirtualIphone *phone;
    static testsupport::TempHome *home;
    static testsupport::MessageRecorder *messages;
    static MainWindow *window;
};

kelm::test::VirtualIphone *DeviceInfoEndToEndTest::phone = nullptr;
testsupport::TempHome *DeviceInfoEndToEndTest::home = nullptr;
testsupport::MessageRecorder *DeviceInfoEndToEndTest::messages = nullptr;
MainWindow *DeviceInfoEndToEndTest::window = nullptr;

const std::vector<std::string> kConnectionLines = {"设备连接成功", "设备配对成功", "创建连接成功"};

TEST_F(DeviceInfoEndToEndTest, AnIphoneArrivesWithRowsGaugesRecordAndSuccessLine)
{
    const size_t sectionsBefore = recordSections().size();
    const std::string udid = plugAndWaitForRefresh("iphone.json");
    const std::vector<std::string> expected = {
        "设备名称:小明的iPhone",
        "设备类型:iPhone 11(iPhone12,1) ",
        "设备总存储:63G(可用:22G)",
        "设备颜色:白色",
        "系统版本:14.2(18B92) ",
        "密码保护:开启",
        "激活状态:已激活(正版激活)",
        "销售型号:MWLT2(CH/A)",
        "当前电量:87%(正在充电)",
        "序列号:F2LZK0XHN72J",
        "电话号:+86 138 0013 8000",
        "IMEI:356789101234563|356789101234571",
        "IMSI:460011234567890",
        "UDID:00008030-001A2B3C4D5E6F70",
        "WIFI地址:A4:83:E7:12:34:56",
        "蓝牙地址:A4:83:E7:12:34:57",
        "CPU架构:arm64e",
        "基带ID:3554301762(2.02.04)",
        "主板序列号:F3X9223016PL9NJA4",
        "集成电路序列号:89860117851014783411",
        "硬件模型:N104AP",
        "连接电脑:已连接(设备已信任)",
        "硬盘可用容量:22.15G",
    };
    const std::vector<std::string> shown = rows(*window);
    ASSERT_EQ(shown.size(), 26u);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 23), expected);
    // The keys are PEM texts: "-----BEGIN " in hexadecimal.
    EXPECT_EQ(shown[23].rfind("激活公钥:2D2D2D2D2D424547494E20", 0), 0u);
    EXPECT_EQ(shown[24].rfind("设备证书:2D2D2D2D2D424547494E20", 0), 0u);
    EXPECT_EQ(shown[25].rfind("设备公钥:2D2D2D2D2D424547494E20", 0), 0u);

    std::vector<std::string> lines = kConnectionLines;
    lines.push_back("已成功获取【iPhone 11】的信息");
    EXPECT_EQ(testsupport::withoutDeviceNames(testsupport::logMessages(*window)), lines);

    EXPECT_EQ(window->透明标签13.caption(), "63G");
    EXPECT_EQ(window->透明标签9.caption(), "41G");
    EXPECT_EQ(window->透明标签28.caption(), "22G");
    EXPECT_EQ(window->进度条1.position(), 87);
    EXPECT_EQ(window->透明标签4.caption(), "87%");
    EXPECT_EQ(window->进度条2.maximum(), 63);
    EXPECT_EQ(window->进度条2.position(), 41);
    EXPECT_EQ(window->编辑框4.caption(), "356789101234563");
    EXPECT_EQ(window->编辑框5.caption(), "460011234567890");
    EXPECT_FALSE(window->标签4.isVisible());

    const DeviceInfoRecord &info = *gDeviceContext->info;
    EXPECT_EQ(info.SupportedDeviceFamilies, "") << "an array gives an empty text";
    EXPECT_EQ(info.TotalSystemAvailable, 0) << "a 64-bit number for a 32-bit key";
    EXPECT_EQ(info.TimeZoneOffsetFromUTC, 28800.0);
    EXPECT_EQ(info.DieID, 1234567890123456789);
    EXPECT_EQ(info.Keyboard, "zh_Hans-Pinyin@sw=Pinyin;hw=Automatic");
    EXPECT_EQ(info.ChinaBrick, 1);
    EXPECT_EQ(HexText(info.BasebandSerialNumber), "1A2B3C4D");

    // 62 reads, in table order, the default domain without a Domain.
    const auto reads = valueRequests(*phone, udid);
    ASSERT_EQ(reads.size(), 62u);
    EXPECT_EQ(reads.front(), "GetValue Key=DeviceName");
    EXPECT_EQ(reads[51], "GetValue Domain=com.apple.mobile.battery Key=BatteryCurrentCapacity");
    EXPECT_EQ(reads.back(), "GetValue Domain=com.apple.mobile.software_behavior Key=GoogleMail");

    const auto sections = recordSections();
    ASSERT_EQ(sections.size(), sectionsBefore + 1);
    EXPECT_NE(sections.back().find("；iPhone 11连接到此软件]"), std::string::npos) << sections.back();
    EXPECT_EQ(linesOfLastRecord(),
              (std::vector<std::string>{"详细信息=", "设备名称:小明的iPhone", "设备类型:iPhone 11",
                                        "固件版本:14.2(18B92)", "序列号:F2LZK0XHN72J", "IMEI:356789101234563",
                                        "连接时电量:87%", "WiFi/蓝牙地址:A4:83:E7:12:34:56/A4:83:E7:12:34:57",
                                        "密码保护开关：密码开启!", "Done!   -Kelm助手"}));

    // The device page with a device read, for a person to look at.
    EXPECT_TRUE(testsupport::renderToPng(window->window, testsupport::screenshotFolder() + "/deviceinfo-iphone.png"));
    for (int page : {1, 2, 3}) {
        window->高级选择夹2.setCurrentPage(page);
        EXPECT_TRUE(testsupport::renderToPng(window->高级选择夹2, testsupport::screenshotFolder() +
                                                                   "/deviceinfo-gauges-" + std::to_string(page) + ".png"));
    }
    window->高级选择夹2.setCurrentPage(0);
    unplugAndWait(udid);
}

// Profiles made from public dumps of real devices: renamed baseband keys, hex, "black"-era and
// numbered colours, decimal capacities, all through to the rows, the log and the record.
TEST_F(DeviceInfoEndToEndTest, RealDevicesShowTheirModelColourAndBaseband)
{
    const struct {
        const char *profile;
        const char *serial;
        const char *model;    // row 2
        const char *colour;   // row 4
        const char *baseband; // row 18
        const char *storage;  // row 3
        const char *name;     // in the success line
    } cases[] = {
        {"real-iphone12.json", "DNTDM1W00DXT", "设备类型:iPhone 12(iPhone13,2) ", "设备颜色:蓝色",
         "基带ID:3095201109(5.51.03)", "设备总存储:64G(可用:42G)", "iPhone 12"},
        {"real-iphone8.json", "F4GWW1CWJC7F", "设备类型:iPhone 8(iPhone10,1) ", "设备颜色:金色",
         "基带ID:2315222100(8.50.04)", "设备总存储:64G(可用:55G)", "iPhone 8"},
        {"real-iphone7.json", "DNPT1P8EHG74", "设备类型:iPhone 7(iPhone9,1) ", "设备颜色:玫瑰金",
         "基带ID:2315222105(7.30.01)", "设备总存储:128G(可用:88G)", "iPhone 7"},
        {"real-iphone6.json", "FFNRNRVSG5MC", "设备类型:iPhone 6(iPhone7,2) ", "设备颜色:深空灰",
         "基带ID:3840149528(6.60.00)", "设备总存储:16G(可用:6G)", "iPhone 6"},
        {"real-ipad5-wifi.json", "GCGVPNVSHLFC", "设备类型:iPad 5(iPad6,11) ", "设备颜色:银色", "基带ID:0()",
         "设备总存储:32G(可用:15G)", "iPad 5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.profile);
        const std::string udid = plugAndWaitForRefresh(c.profile, c.serial);
        const auto shown = rows(*window);
        ASSERT_EQ(shown.size(), 26u);
        EXPECT_EQ(shown[1], c.model);
        EXPECT_EQ(shown[2], c.storage);
        EXPECT_EQ(shown[3], c.colour);
        EXPECT_EQ(shown[17], c.baseband);
        EXPECT_EQ(testsupport::logMessages(*window).back(), "已成功获取【" + std::string(c.name) + "】的信息");
        EXPECT_NE(recordSections().back().find("；" + std::string(c.name) + "连接到此软件]"), std::string::npos);

        // The renamed keys are asked for right after the old names, and only then.
        const auto reads = valueRequests(*phone, udid);
        ASSERT_EQ(reads.size(), 64u);
        const auto chip = std::find(reads.begin(), reads.end(), "GetValue Key=BasebandChipId");
        ASSERT_NE(chip, reads.end());
        EXPECT_EQ(std::vector<std::string>(chip, chip + 4),
                  (std::vector<std::string>{"GetValue Key=BasebandChipId", "GetValue Key=BasebandChipID",
                                            "GetValue Key=BasebandGoldCertId", "GetValue Key=BasebandCertId"}));
        unplugAndWait(udid);
    }
}

// A name in Hangul with curly quotes and an emoji, on a model of 2024: every character reaches the
// list, the record file and (as the serial number here) the clipboard; the success line names the model.
TEST_F(DeviceInfoEndToEndTest, UnicodeNameKeepsEveryCharacter)
{
    const std::string profile = phone->writeProfile(
        "unicode-name.json",
        editedProfile("real-iphone12.json",
                      {{"\"udid\": \"00008101-001C348E2660001E\"", "\"udid\": \"00008101-001C348E26600ABC\""},
                       {"\"DeviceName\": {\"string\": \"Marlon Subuy",
                        "\"DeviceName\": {\"string\": \"\\ubbfc\\uc218\\uc758 \\u201ciPhone\\u201d \\ud83d\\udcf1\"}, "
                        "\"FormerName\": {\"string\": \"Marlon Subuy"},
                       {"\"SerialNumber\": {\"string\": \"DNTDM1W00DXT\"}",
                        "\"SerialNumber\": {\"string\": \"DNTD\\ubbfc\\ud83d\\udcf1\"}"},
                       {"\"ProductType\": {\"string\": \"iPhone13,2\"}", "\"ProductType\": {\"string\": \"iPhone17,4\"}"}}));
    // 민수의 and 📱 in GB18030's four-byte forms, the curly quotes in GBK's own two bytes.
    const std::string name = "\x83\x30\xEE\x37\x83\x32\x8F\x31\x83\x33\x97\x35 \xA1\xB0iPhone\xA1\xB1 \x94\x39\xE1\x35";
    const std::string serial = "DNTD\x83\x30\xEE\x37\x94\x39\xE1\x35";
    const size_t sectionsBefore = recordSections().size();
    const std::string udid = plugAndWaitForRefresh(profile, serial);
    const auto shown = rows(*window);
    ASSERT_EQ(shown.size(), 26u);
    // What the list shows, as the widget holds it.
    const auto *list = qobject_cast<QTreeWidget *>(testsupport::findWidget(window->window, "超级列表框1"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->topLevelItem(0)->text(0),
              QString::fromUtf16(u"\u8BBE\u5907\u540D\u79F0:\uBBFC\uC218\uC758 \u201CiPhone\u201D \U0001F4F1"));
    EXPECT_EQ(list->topLevelItem(9)->text(0), QString::fromUtf16(u"\u5E8F\u5217\u53F7:DNTD\uBBFC\U0001F4F1"));
    EXPECT_EQ(shown[1], "设备类型:iPhone 16 Plus(iPhone17,4) ");
    EXPECT_EQ(gDeviceContext->info->DeviceName, name) << "the record keeps the name as GB18030";
    EXPECT_EQ(gDeviceContext->info->SerialNumber, serial);
    EXPECT_EQ(testsupport::logMessages(*window).back(), "已成功获取【iPhone 16 Plus】的信息");

    const auto sections = recordSections();
    ASSERT_EQ(sections.size(), sectionsBefore + 1);
    EXPECT_NE(sections.back().find("；iPhone 16 Plus连接到此软件]"), std::string::npos) << sections.back();
    const auto record = linesOfLastRecord();
    ASSERT_GE(record.size(), 5u);
    EXPECT_EQ(record[1], "设备名称:" + name) << "the file holds the name as GB18030";
    EXPECT_EQ(record[2], "设备类型:iPhone 16 Plus");
    EXPECT_EQ(record[4], "序列号:" + serial);

    window->单选框2.click();
    const size_t boxesBefore = messages->boxes().size();
    window->按钮7.click();
    EXPECT_EQ(platform::ui::clipboardText(), serial);
    ASSERT_EQ(messages->boxes().size(), boxesBefore + 1);
    EXPECT_EQ(messages->boxes().back().text, "已将【" + serial + "】置剪辑板");

    EXPECT_TRUE(testsupport::renderToPng(window->window, testsupport::screenshotFolder() + "/deviceinfo-unicode-name.png"));
    unplugAndWait(udid);
}

TEST_F(DeviceInfoEndToEndTest, ProfilesWithoutPhoneOrKnownModel)
{
    const std::string noBoard = phone->writeProfile(
        "unknown-no-board.json",
        editedProfile("unknown-product.json", {{"00009999-0001122334455667", "00009999-00011223344556AA"},
                                               {"\"MLBSerialNumber\": {\"string\": \"F3X9223016PL9NJA4\"}",
                                                "\"MLBSerialNumber\": {\"string\": \"\"}"}}));
    const struct {
        std::string profile;
        std::string serial;
        std::vector<std::pair<size_t, std::string>> rows; // 1-based row, text
        std::vector<std::string> extraLog;
        bool warning;
    } cases[] = {
        {"ipad-no-phone.json", "DMPZ81ABLMPH",
         {{2, "设备类型:iPad Air 3(iPad11,3) "},
          {4, "设备颜色:深空灰"},
          {11, "电话号:【设备不支持or没有手机卡】"},
          {12, "IMEI:"},
          {13, "IMSI:"},
          {14, "UDID:00008027-000C35A21E88802E"},
          {18, "基带ID:0()"},
          {19, "主板序列号:C07939500J9KCTFA6"},
          {20, "集成电路序列号:【无法读取此信息！】"}},
         {"已成功获取【iPad Air 3】的信息"},
         false},
        {"unknown-product.json", "F2LZK0XHN72J",
         {{2, "设备类型:(iPhone99,9) "}, {4, "设备颜色:"}, {19, "主板序列号:F3X9223016PL9NJA4"}},
         {},
         false},
        {noBoard, "F2LZK0XHN72J",
         {{2, "设备类型:(iPhone99,9) "}, {19, "主板序列号:"}},
         {"已连接检测到新设备，但无法正常获取设备信息，请去更新或修复iTunes！"},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.profile);
        const size_t boxesBefore = messages->boxes().size();
        const size_t sectionsBefore = recordSections().size();
        const std::string udid = plugAndWaitForRefresh(c.profile, c.serial);
        const auto shown = rows(*window);
        ASSERT_EQ(shown.size(), 26u);
        for (const auto &[row, text] : c.rows)
            EXPECT_EQ(shown[row - 1], text) << row;
        std::vector<std::string> lines = kConnectionLines;
        lines.insert(lines.end(), c.extraLog.begin(), c.extraLog.end());
        EXPECT_EQ(testsupport::withoutDeviceNames(testsupport::logMessages(*window)), lines);
        EXPECT_EQ(recordSections().size(), sectionsBefore + 1) << "a record for every refresh";
        const auto boxes = messages->boxes();
        ASSERT_EQ(boxes.size(), boxesBefore + (c.warning ? 1 : 0));
        if (c.warning) {
            EXPECT_EQ(boxes.back().text, "检测到一些信息无法读取，请查看软件右下角帮助");
            EXPECT_EQ(boxes.back().title, "检测数据异常");
            EXPECT_EQ(boxes.back().icon, platform::ui::MessageIcon::Warning);
            EXPECT_TRUE(window->标签4.isVisible());
            EXPECT_EQ(window->标签4.caption(), "请检查iTunes组件是否最新或正常！");
        } else {
            EXPECT_FALSE(window->标签4.isVisible());
        }
        EXPECT_EQ(gDeviceContext->info->PhoneNumber.empty(), c.profile == "ipad-no-phone.json");
        unplugAndWait(udid);
    }
}

// A phone unplugged while its details are read answers nothing more: the read finds neither model
// nor board serial, as a broken device library would, but the program says the phone left instead
// of the warning box and the advice to repair iTunes.
TEST_F(DeviceInfoEndToEndTest, APhoneUnpluggedDuringItsReadIsReportedAsGoneNotAsUnreadable)
{
    // A lenient phone and a current one (TLS session, idle connections closed).
    for (const std::string profile : {"iphone.json", "modern-iphone.json"}) {
        SCOPED_TRACE(profile);
        const std::string slow = phone->writeProfile(
            "slow-type-" + profile,
            editedProfile(profile, {{"\"values\": {", "\"delays\": {\"GetValue:ProductType\": 3000},\n  \"values\": {"}}));
        resetWindow();
        window->标签4.setVisible(false); // an earlier warning of the run leaves it shown
        const size_t boxesBefore = messages->boxes().size();
        const std::string udid = phone->plug(slow);
        ASSERT_FALSE(udid.empty()) << phone->lastError();
        ASSERT_TRUE(testsupport::waitUntil([&] {
            const auto reads = valueRequests(*phone, udid);
            return !reads.empty() && reads.back() == "GetValue Key=ProductType";
        }));
        ASSERT_TRUE(phone->unplug(udid));
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::logHasDeviceLine(*window, "设备断开连接"); },
                                           std::chrono::seconds(30)))
            << testing::PrintToString(testsupport::logMessages(*window));
        testsupport::processEvents(std::chrono::milliseconds(50));
        EXPECT_TRUE(testsupport::logHas(*window, kLeftDuringReadLine))
            << testing::PrintToString(testsupport::logMessages(*window));
        EXPECT_FALSE(testsupport::logHas(*window, "已连接检测到新设备，但无法正常获取设备信息，请去更新或修复iTunes！"));
        EXPECT_EQ(messages->boxes().size(), boxesBefore);
        EXPECT_FALSE(window->标签4.isVisible());
        EXPECT_EQ(window->超级列表框1.rowCount(), 0) << "the departure empties the list";
    }
}

TEST_F(DeviceInfoEndToEndTest, ClicksAddBlocksAndRecordsAndNeverOverlapTheDeviceThread)
{
    // The device thread's refresh is held up in its 57th read; the click comes meanwhile.
    const std::string slow = phone->writeProfile(
        "slow-iphone.json", editedProfile("iphone.json", {{"\"values\": {", "\"delays\": {\"GetValue:com.apple.disk_usage:"
                                                                            "TotalDiskCapacity\": 1500},\n  \"values\": {"}}));
    resetWindow();
    const size_t sectionsBefore = recordSections().size();
    const std::string udid = phone->plug(slow);
    ASSERT_FALSE(udid.empty()) << phone->lastError();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const auto reads = valueRequests(*phone, udid);
        return !reads.empty() && reads.back() == "GetValue Domain=com.apple.disk_usage Key=TotalDiskCapacity";
    }));
    window->按钮27.click(); // must come back without waiting for the device thread
    EXPECT_TRUE(testsupport::waitUntil([&] { return window->超级列表框1.rowCount() >= 52; }, std::chrono::seconds(30)));
    testsupport::processEvents(std::chrono::milliseconds(50));
    auto shown = rows(*window);
    ASSERT_EQ(shown.size(), 52u);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 26),
              std::vector<std::string>(shown.begin() + 26, shown.end()))
        << "two whole blocks, one after the other";
    // The reads of the two refreshes did not interleave: twice the 62 keys in table order.
    const auto reads = valueRequests(*phone, udid);
    ASSERT_EQ(reads.size(), 124u);
    EXPECT_EQ(std::vector<std::string>(reads.begin(), reads.begin() + 62),
              std::vector<std::string>(reads.begin() + 62, reads.end()));
    EXPECT_EQ(recordSections().size(), sectionsBefore + 2);

    // Clicked twice more on the window thread: 52 more rows and two more records; 按钮26 empties.
    window->超级列表框1.clear();
    window->按钮27.click();
    window->按钮27.click();
    EXPECT_TRUE(testsupport::waitUntil([&] { return recordSections().size() == sectionsBefore + 4; }));
    testsupport::processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(window->超级列表框1.rowCount(), 52);
    window->按钮26.click();
    EXPECT_EQ(window->超级列表框1.rowCount(), 0);
    unplugAndWait(udid);
}

// 获取 with a phone that holds back its answers: the click returns at once and the window handles
// events while the phone has not answered; the rows, records and lines that follow are those of two
// whole refreshes, the second click's after the first.
TEST_F(DeviceInfoEndToEndTest, ClickedRefreshLeavesTheWindowFreeWhileThePhoneIsSilent)
{
    const std::string udid = plugAndWaitForRefresh("iphone.json");
    const std::vector<std::string> arrivalRows = rows(*window);
    const size_t sectionsBefore = recordSections().size();
    ASSERT_TRUE(phone->clear(udid));
    ASSERT_TRUE(phone->send("delay " + udid + " GetValue:DeviceName 3000").ok);
    resetWindow();

    window->按钮27.click();
    EXPECT_EQ(window->超级列表框1.rowCount(), 0) << "the click returned before the phone answered";
    window->按钮27.click();
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const auto reads = valueRequests(*phone, udid);
        return timerRan && reads.size() == 1 && reads.front() == "GetValue Key=DeviceName";
    }));
    EXPECT_EQ(window->超级列表框1.rowCount(), 0) << "the window handled an event while the phone held its answer";
    ASSERT_TRUE(phone->send("delay " + udid + " GetValue:DeviceName 0").ok);

    // Each refresh's outcome line follows its rows and its record.
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::logMessages(*window).size() >= 2; },
                                       std::chrono::seconds(30)));
    testsupport::processEvents(std::chrono::milliseconds(50));
    const auto shown = rows(*window);
    ASSERT_EQ(shown.size(), 52u);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 26), arrivalRows);
    EXPECT_EQ(std::vector<std::string>(shown.begin() + 26, shown.end()), arrivalRows);
    const auto reads = valueRequests(*phone, udid);
    ASSERT_EQ(reads.size(), 124u);
    EXPECT_EQ(std::vector<std::string>(reads.begin(), reads.begin() + 62),
              std::vector<std::string>(reads.begin() + 62, reads.end()));
    EXPECT_EQ(recordSections().size(), sectionsBefore + 2);
    EXPECT_EQ(testsupport::logMessages(*window),
              (std::vector<std::string>{"已成功获取【iPhone 11】的信息", "已成功获取【iPhone 11】的信息"}));
    unplugAndWait(udid);
}

TEST_F(DeviceInfoEndToEndTest, HostileDeviceShowsWhatCanBeShown)
{
    // A character GBK has not and an emoji (both kept as GB18030), then a 1 MB name of a character it
    // has (cut by the device library at 64 KiB of UTF-8, visibly); a battery level sent as text;
    // odd-length key data; line breaks in an address; no storage domain at all.
    std::string bigName;
    for (int i = 0; i < 1024 * 1024 / 3; ++i)
        bigName += "\xe5\x90\x8d"; // 名 in UTF-8 (the profile is UTF-8 JSON)
    const std::string hostile = phone->writeProfile(
        "hostile.json",
        editedProfile("iphone.json",
                      {{"00008030-001A2B3C4D5E6F70\"", "00008030-00000000000BAD00\""},
                       {"\"DeviceName\": {\"string\": \"小明的iPhone\"}",
                        "\"DeviceName\": {\"string\": \"\\u0e01\\ud83d\\ude00" + bigName + "\"}"},
                       {"\"BatteryCurrentCapacity\": {\"integer\": 87}", "\"BatteryCurrentCapacity\": {\"string\": \"87\"}"},
                       {"\"ActivationPublicKey\": {\"data\": \"", "\"ActivationPublicKey\": {\"data\": \"AAEC\"}, \"x\": {\"data\": \""},
                       {"\"WiFiAddress\": {\"string\": \"a4:83:e7:12:34:56\"}",
                        "\"WiFiAddress\": {\"string\": \"a4\\r\\n[evil]\\r\\nkey=1\"}"},
                       {"\"com.apple.disk_usage\"", "\"com.apple.disk_usage.gone\""}}));
    const size_t sectionsBefore = recordSections().size();
    const std::string udid = plugAndWaitForRefresh(hostile);
    auto shown = rows(*window);
    ASSERT_EQ(shown.size(), 26u);
    // 65,536 bytes of UTF-8 kept: the two characters (3 + 4 bytes), then whole 名 (3 bytes each).
    const std::string keptName = platform::text::utf8ToGbk(bigName.substr(0, (65536 - 7) / 3 * 3));
    EXPECT_EQ(gDeviceContext->info->DeviceName, "\x81\x32\xCE\x39\x94\x39\xFC\x36" + keptName + "…")
        << "no GBK form: GB18030's four bytes each; the cut shows";
    const auto *list = qobject_cast<QTreeWidget *>(testsupport::findWidget(window->window, "超级列表框1"));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->topLevelItem(0)->text(0).startsWith(QString::fromUtf16(u"\u8BBE\u5907\u540D\u79F0:\u0E01\U0001F600\u540D")));
    EXPECT_TRUE(list->topLevelItem(0)->text(0).endsWith(QString::fromUtf16(u"\u540D\u2026")));
    EXPECT_EQ(shown[2], "设备总存储:0G(可用:0G)");
    EXPECT_EQ(shown[8], "当前电量:0%(正在充电)");
    EXPECT_EQ(shown[14], "WIFI地址:A4\r\n[EVIL]\r\nKEY=1");
    EXPECT_EQ(shown[22], "硬盘可用容量:0G");
    EXPECT_EQ(shown[23], "激活公钥:000102");
    EXPECT_EQ(window->透明标签13.caption(), "0G");
    EXPECT_EQ(window->透明标签28.caption(), "0G");
    EXPECT_EQ(window->进度条2.position(), 0);
    EXPECT_EQ(window->透明标签4.caption(), "0%");
    EXPECT_EQ(testsupport::logMessages(*window).back(), "已成功获取【iPhone 11】的信息");
    auto sections = recordSections();
    ASSERT_EQ(sections.size(), sectionsBefore + 1) << "the address's lines opened no section";
    EXPECT_EQ(platform::ini::readString(ConnectionRecordPath(), "evil", "key"), "");

    // Values that change type between reads: the name becomes a number, the model a dictionary.
    ASSERT_TRUE(phone->send("set " + udid + " - DeviceName {\"integer\": 5}").ok);
    ASSERT_TRUE(phone->send("set " + udid + " - ProductType {\"dict\": {\"a\": {\"string\": \"b\"}}}").ok);
    window->超级列表框1.clear();
    window->按钮27.click();
    // The click's refresh runs on the device thread: its record follows its rows.
    EXPECT_TRUE(testsupport::waitUntil([&] { return recordSections().size() >= sectionsBefore + 2; }));
    shown = rows(*window);
    ASSERT_EQ(shown.size(), 26u);
    EXPECT_EQ(shown[0], "设备名称:");
    EXPECT_EQ(shown[1], "设备类型:() ");
    sections = recordSections();
    EXPECT_EQ(sections.size(), sectionsBefore + 2) << "the file still takes records";
    unplugAndWait(udid);
}

} // namespace
