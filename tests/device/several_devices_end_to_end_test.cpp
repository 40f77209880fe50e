// Several phones at once, end to end: the started program, our device libraries and the virtual
// iPhone with two or three devices plugged back to back. Each device keeps its own record, battery
// reading and trust wait; the selector names them and chooses the one the page shows; 获取, the
// commands and the report act on the chosen device; a departure changes only what showed it; the
// arrival and departure lines name the device.
#include "window/main_window.h"
#include "commands/device_commands.h"
#include "device/present_devices.h"
#include "deviceinfo/battery_history.h"
#include "deviceinfo/connection_record.h"
#include "platform/datetime/clock.h"
#include "platform/text/text.h"
#include "program_test_support.h"
#include "test_support.h"
#include "virtual_iphone_fixture.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Two phones of one model (iPhone 11) with their own names and UDIDs, and a third of another.
struct Phone {
    const char *profile;
    std::string udid;
    std::string name;    // GBK
    std::string model;   // GBK
    std::string selectorText;
};
const Phone kXiaoming{"iphone.json", "00008030-001A2B3C4D5E6F70", "小明的iPhone", "iPhone 11", "小明的iPhone iPhone 11 6F70"};
const Phone kXiaohong{"modern-iphone.json", "00008030-0016AB2C3D4E5F01", "小红的iPhone", "iPhone 11",
                      "小红的iPhone iPhone 11 5F01"};
const Phone kXiaohua{"", "00008030-001A2B3C4D5E6F71", "小华的iPhone", "iPhone 11", "小华的iPhone iPhone 11 6F71"};
const Phone kIphone12{"real-iphone12.json", "00008101-001C348E2660001E", "", "iPhone 12", ""};

std::vector<std::string> rows(const MainWindow &w)
{
    std::vector<std::string> out;
    for (int i = 0; i < w.超级列表框1.rowCount(); ++i)
        out.push_back(w.超级列表框1.cell(i, 0));
    return out;
}

size_t count(const std::vector<std::string> &lines, const std::string &line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

std::optional<PresentDevice> presentByUdid(const std::string &udid)
{
    for (const PresentDevice &d : PresentDevices())
        if (d.udid == udid)
            return d;
    return std::nullopt;
}

// The main window with the device selector drawn open below itself, as a user sees it when choosing
// (an open drop-down is a window of its own, which a picture of the main window leaves out).
bool renderWithSelectorOpen(const MainWindow &w, const std::string &path)
{
    QWidget *window = w.window.widget();
    auto *combo = qobject_cast<QComboBox *>(testsupport::findWidget(w.window, "设备选择框"));
    if (!combo)
        return false;
    testsupport::processEvents(std::chrono::milliseconds(30));
    QPixmap picture = window->grab();
    QPainter painter(&picture);
    const QPoint at = combo->mapTo(window, QPoint(0, combo->height()));
    const int rowHeight = combo->fontMetrics().height() + 6;
    const QRect box(at.x(), at.y(), combo->width(), rowHeight * combo->count() + 2);
    painter.fillRect(box, combo->palette().base());
    painter.setPen(combo->palette().mid().color());
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setFont(combo->font());
    for (int i = 0; i < combo->count(); ++i) {
        const QRect row(box.x() + 1, box.y() + 1 + i * rowHeight, box.width() - 2, rowHeight);
        const bool chosen = i == combo->currentIndex();
        if (chosen)
            painter.fillRect(row, combo->palette().highlight());
        painter.setPen(chosen ? combo->palette().highlightedText().color() : combo->palette().text().color());
        painter.drawText(row.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, combo->itemText(i));
    }
    painter.end();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return picture.save(QString::fromUtf8(path.c_str()), "PNG");
}

class SeveralDevicesTest : public testsupport::StartedProgramTest {
protected:
    void SetUp() override { window->编辑框_log.setCaption(""); }

    // The GetValue requests a device has had since its plug.
    size_t valueReads(const std::string &udid)
    {
        size_t n = 0;
        for (const std::string &r : phone->requests(udid))
            n += r.rfind("GetValue", 0) == 0;
        return n;
    }

    // Waits until each of `udids` is present and read, and its battery step has had its turn.
    bool waitUntilRead(const std::vector<std::string> &udids)
    {
        const bool read = testsupport::waitUntil([&] {
            return std::all_of(udids.begin(), udids.end(), [](const std::string &udid) {
                const auto d = presentByUdid(udid);
                return d && d->read;
            }) && std::all_of(udids.begin(), udids.end(), [&](const std::string &udid) {
                const auto requests = phone->requests(udid);
                return count(requests, "diagnostics IORegistry Entry=AppleSmartBattery") > 0;
            });
        }, std::chrono::seconds(60));
        testsupport::processEvents(std::chrono::milliseconds(200));
        return read;
    }

    // Unplugs and waits until the departure has been handled, selection included.
    bool unplugAndWait(const std::string &udid)
    {
        EXPECT_TRUE(phone->unplug(udid));
        return testsupport::waitUntil([&] {
            const uint32_t selected = SelectedDeviceHandle();
            return !presentByUdid(udid) && window->设备选择框.items().size() == PresentDevices().size() &&
                   (selected == 0 || FindPresentDevice(selected));
        });
    }

    // iphone.json as another phone of the same model: its own UDID and name, the same battery entry.
    std::string xiaohuaProfile()
    {
        std::ifstream in(kelm::test::VirtualIphone::profilePath("iphone.json"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::string json = s.str();
        for (const auto &[from, to] : {std::pair{kXiaoming.udid, kXiaohua.udid},
                                       std::pair{platform::text::gbkToUtf8(kXiaoming.name),
                                                 platform::text::gbkToUtf8(kXiaohua.name)}}) {
            for (size_t at; (at = json.find(from)) != std::string::npos;)
                json.replace(at, from.size(), to);
        }
        return phone->writeProfile("xiaohua.json", json);
    }

    testsupport::MessageRecorder messages;
};

TEST_F(SeveralDevicesTest, TwoPhonesEachKeepTheirStateAndTheSelectorSwitchesBetweenThem)
{
    const auto udids = phone->plugTogether({kXiaoming.profile, kXiaohong.profile});
    ASSERT_EQ(udids, (std::vector<std::string>{kXiaoming.udid, kXiaohong.udid})) << phone->lastError();
    ASSERT_TRUE(waitUntilRead(udids)) << testing::PrintToString(testsupport::logMessages(*window));

    // The newest arrival is selected and shown; the list holds its rows alone.
    ui::DropDownList &selector = window->设备选择框;
    EXPECT_EQ(selector.items(), (std::vector<std::string>{kXiaoming.selectorText, kXiaohong.selectorText}));
    EXPECT_EQ(selector.selectedIndex(), 1);
    EXPECT_EQ(SelectedDeviceForWindow().udid, kXiaohong.udid);
    auto shown = rows(*window);
    ASSERT_EQ(shown.size(), 26u);
    EXPECT_EQ(shown[0], "设备名称:" + kXiaohong.name);
    EXPECT_EQ(shown[13], "UDID:" + kXiaohong.udid);
    // Both arrivals were named (first seen: by the end of the UDID), both read.
    const auto log = testsupport::logMessages(*window);
    EXPECT_EQ(count(log, "设备连接成功【6F70】"), 1u) << testing::PrintToString(log);
    EXPECT_EQ(count(log, "设备连接成功【5F01】"), 1u);
    EXPECT_EQ(count(log, "已成功获取【iPhone 11】的信息"), 2u);
    // Each device's record is its own.
    EXPECT_EQ(presentByUdid(kXiaoming.udid)->record.DeviceName, kXiaoming.name);
    EXPECT_EQ(presentByUdid(kXiaohong.udid)->record.DeviceName, kXiaohong.name);
    EXPECT_TRUE(renderWithSelectorOpen(*window, testsupport::screenshotFolder() + "/several-devices.png"));

    // Choosing the first shows its last reading without reading it again.
    const size_t xiaomingReads = valueReads(kXiaoming.udid);
    const size_t xiaohongReads = valueReads(kXiaohong.udid);
    selector.choose(0);
    shown = rows(*window);
    ASSERT_EQ(shown.size(), 26u);
    EXPECT_EQ(shown[0], "设备名称:" + kXiaoming.name);
    EXPECT_EQ(shown[13], "UDID:" + kXiaoming.udid);
    EXPECT_EQ(window->编辑框3.caption(), "F2LZK0XHN72J");
    EXPECT_EQ(window->透明标签_电池电压.caption(), "电压:4.11V");
    EXPECT_EQ(SelectedDeviceForWindow().udid, kXiaoming.udid);
    EXPECT_EQ(valueReads(kXiaoming.udid), xiaomingReads);

    // 获取 reads the chosen device, and only it.
    window->超级列表框1.clear();
    window->编辑框_log.setCaption("");
    window->按钮27.click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::logHas(*window, "已成功获取【iPhone 11】的信息"); },
                                       std::chrono::seconds(30)));
    EXPECT_EQ(window->超级列表框1.rowCount(), 26);
    EXPECT_EQ(rows(*window)[0], "设备名称:" + kXiaoming.name);
    EXPECT_EQ(valueReads(kXiaoming.udid), xiaomingReads + 62);
    EXPECT_EQ(valueReads(kXiaohong.udid), xiaohongReads);

    // A command after the switch reaches the chosen device and no other.
    window->按钮20.click();
    EXPECT_EQ(count(phone->requests(kXiaoming.udid), "Activate"), 1u);
    EXPECT_EQ(count(phone->requests(kXiaohong.udid), "Activate"), 0u);

    // The device not shown leaves: only the selector changes, and the line names it.
    window->编辑框_log.setCaption("");
    ASSERT_TRUE(unplugAndWait(kXiaohong.udid));
    EXPECT_EQ(selector.items(), std::vector<std::string>{kXiaoming.selectorText});
    EXPECT_EQ(selector.selectedIndex(), 0);
    EXPECT_EQ(rows(*window).size(), 26u);
    // The departure leaves the present devices before its line is logged: wait for the line.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !testsupport::logMessages(*window).empty(); }));
    EXPECT_EQ(testsupport::logMessages(*window), std::vector<std::string>{"设备断开连接【小红的iPhone】"});

    // It comes back: the newest arrival, shown alone in the list; its arrival line has its name now.
    ASSERT_EQ(phone->plug(kXiaohong.profile), kXiaohong.udid);
    ASSERT_TRUE(waitUntilRead({kXiaohong.udid}));
    EXPECT_TRUE(testsupport::logHas(*window, "设备连接成功【小红的iPhone】"));
    EXPECT_EQ(selector.selectedIndex(), 1);
    shown = rows(*window);
    ASSERT_EQ(shown.size(), 26u);
    EXPECT_EQ(shown[0], "设备名称:" + kXiaohong.name);

    // The shown device leaves: the list empties and the selector moves to the one still attached,
    // whose values the page shows again.
    window->编辑框3.setCaption("");
    ASSERT_TRUE(unplugAndWait(kXiaohong.udid));
    EXPECT_EQ(window->超级列表框1.rowCount(), 0);
    EXPECT_EQ(selector.items(), std::vector<std::string>{kXiaoming.selectorText});
    EXPECT_EQ(selector.selectedIndex(), 0);
    EXPECT_EQ(SelectedDeviceForWindow().udid, kXiaoming.udid);
    EXPECT_EQ(window->编辑框3.caption(), "F2LZK0XHN72J");

    // The last one leaves: nothing is selected, and a command fails without reaching any device.
    ASSERT_TRUE(unplugAndWait(kXiaoming.udid));
    EXPECT_TRUE(selector.items().empty());
    EXPECT_EQ(SelectedDeviceForWindow().handle, 0u);
    window->编辑框_log.setCaption("");
    const size_t boxesBefore = messages.boxes().size();
    window->按钮2.click();
    EXPECT_EQ(testsupport::logMessages(*window),
              (std::vector<std::string>{NoDeviceLogLine, "命令执行失败>>kAMDDeviceDisconnectedError"}));
    ASSERT_EQ(messages.boxes().size(), boxesBefore + 1);
    EXPECT_EQ(messages.boxes().back().text, "所选的设备已断开连接，命令未发送。\r\n请重新连接设备后再操作。");
}

TEST_F(SeveralDevicesTest, TwoPhonesPluggedTogetherTwentyTimesAreBothReadAndNeverMix)
{
    // One clock second for the whole test: every pair of reads falls in the same second, the case
    // where two phones of one model would otherwise share a record section.
    platform::datetime::setTestClock([] { return platform::datetime::LocalTime{2031, 5, 6, 7, 8, 9}; });
    const std::string xiaohua = xiaohuaProfile();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const auto udids = phone->plugTogether({kXiaoming.profile, xiaohua});
        ASSERT_EQ(udids.size(), 2u) << phone->lastError();
        ASSERT_TRUE(waitUntilRead(udids)) << testing::PrintToString(testsupport::logMessages(*window));
        for (const Phone *p : {&kXiaoming, &kXiaohua}) {
            const auto device = presentByUdid(p->udid);
            ASSERT_TRUE(device);
            EXPECT_EQ(device->record.UniqueDeviceID, p->udid);
            EXPECT_EQ(device->record.DeviceName, p->name);
            EXPECT_EQ(device->record.MarketingName, p->model);
        }
        EXPECT_EQ(window->设备选择框.items(), (std::vector<std::string>{kXiaoming.selectorText, kXiaohua.selectorText}));
        ASSERT_TRUE(unplugAndWait(kXiaohua.udid));
        ASSERT_TRUE(unplugAndWait(kXiaoming.udid));
    }
    // One battery series per device, one row per read.
    EXPECT_EQ(BatteryHistoryOf(kXiaoming.udid).size(), 20u);
    EXPECT_EQ(BatteryHistoryOf(kXiaohua.udid).size(), 20u);
    // One record section per read: the second phone of the model in the same second is told apart by
    // the end of its UDID, and each further read of a phone by a count.
    std::ifstream in(platform::text::gbkToUtf8(ConnectionRecordPath()), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    size_t sections = 0;
    for (size_t at = 0; (at = text.str().find("\r\n[", at)) != std::string::npos; ++at)
        ++sections;
    sections += text.str().rfind("[", 0) == 0;
    EXPECT_EQ(sections, 40u);
    const std::string file = text.str();
    // The file is GBK, like the program's literals.
    EXPECT_NE(file.find("[2031年5月6日7时8分9秒；iPhone 11连接到此软件]\r\n详细信息=\r\n设备名称:" + kXiaoming.name),
              std::string::npos);
    EXPECT_NE(file.find("[2031年5月6日7时8分9秒；iPhone 11(6F71)连接到此软件]\r\n详细信息=\r\n设备名称:" + kXiaohua.name),
              std::string::npos);
    EXPECT_NE(file.find("[2031年5月6日7时8分9秒；iPhone 11(6F71-20)连接到此软件]"), std::string::npos);
}

TEST_F(SeveralDevicesTest, ThreeDevicesInEveryUnplugOrder)
{
    const auto udids = phone->plugTogether({kXiaoming.profile, kXiaohong.profile, kIphone12.profile});
    ASSERT_EQ(udids.size(), 3u) << phone->lastError();
    ASSERT_TRUE(waitUntilRead(udids)) << testing::PrintToString(testsupport::logMessages(*window));
    ui::DropDownList &selector = window->设备选择框;
    ASSERT_EQ(selector.items().size(), 3u);
    EXPECT_EQ(selector.selectedIndex(), 2);
    EXPECT_EQ(rows(*window)[1].rfind("设备类型:iPhone 12(", 0), 0u);

    // The middle one, not shown, leaves: rows stay; the newest is still shown.
    ASSERT_TRUE(unplugAndWait(kXiaohong.udid));
    EXPECT_EQ(rows(*window).size(), 26u);
    EXPECT_EQ(SelectedDeviceForWindow().udid, kIphone12.udid);
    // The shown one leaves: the list empties, the most recent remaining arrival is selected.
    ASSERT_TRUE(unplugAndWait(kIphone12.udid));
    EXPECT_EQ(window->超级列表框1.rowCount(), 0);
    EXPECT_EQ(SelectedDeviceForWindow().udid, kXiaoming.udid);
    EXPECT_EQ(selector.items(), std::vector<std::string>{kXiaoming.selectorText});
    // 获取 now reads the one that is left.
    window->按钮27.click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return window->超级列表框1.rowCount() >= 26; }, std::chrono::seconds(30)));
    EXPECT_EQ(rows(*window)[0], "设备名称:" + kXiaoming.name);
    // Plugged again while one is attached: the newest is shown, and choosing the older one back works.
    ASSERT_EQ(phone->plug(kIphone12.profile), kIphone12.udid);
    ASSERT_TRUE(waitUntilRead({kIphone12.udid}));
    EXPECT_EQ(SelectedDeviceForWindow().udid, kIphone12.udid);
    selector.choose(0);
    EXPECT_EQ(rows(*window)[0], "设备名称:" + kXiaoming.name);
    ASSERT_TRUE(unplugAndWait(kXiaoming.udid));
    EXPECT_EQ(SelectedDeviceForWindow().udid, kIphone12.udid);
    ASSERT_TRUE(unplugAndWait(kIphone12.udid));
    EXPECT_TRUE(selector.items().empty());
}

TEST_F(SeveralDevicesTest, APhoneWaitingForTrustIsTheOneReadOnceTrustedWhileAnotherIsShown)
{
    const std::string waiting = phone->plug("modern-new-iphone.json");
    ASSERT_FALSE(waiting.empty()) << phone->lastError();
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::logHas(*window, "请在手机上点击“信任”,配对会自动继续"); },
                                       std::chrono::seconds(30)));
    // Not read yet, and waiting: named by the end of its UDID.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return window->设备选择框.items() == std::vector<std::string>{"5F02 等待信任"};
    })) << testing::PrintToString(window->设备选择框.items());

    // Another phone arrives and is read and shown while the first waits.
    ASSERT_EQ(phone->plug(kXiaoming.profile), kXiaoming.udid);
    ASSERT_TRUE(waitUntilRead({kXiaoming.udid}));
    EXPECT_EQ(SelectedDeviceForWindow().udid, kXiaoming.udid);
    EXPECT_EQ(rows(*window)[0], "设备名称:" + kXiaoming.name);

    // The first is trusted: its session and read are its own, and the page keeps showing the other.
    const size_t xiaomingReads = valueReads(kXiaoming.udid);
    ASSERT_TRUE(phone->send("trust " + waiting).ok);
    ASSERT_TRUE(waitUntilRead({waiting}));
    const auto trusted = presentByUdid(waiting);
    ASSERT_TRUE(trusted);
    EXPECT_EQ(trusted->record.UniqueDeviceID, waiting);
    EXPECT_EQ(trusted->record.DeviceName, "新的iPhone");
    EXPECT_FALSE(trusted->waitingForTrust);
    EXPECT_GE(valueReads(waiting), 62u) << "its 62 values";
    EXPECT_EQ(valueReads(kXiaoming.udid), xiaomingReads);
    EXPECT_EQ(SelectedDeviceForWindow().udid, kXiaoming.udid);
    EXPECT_EQ(rows(*window).size(), 26u);
    EXPECT_EQ(rows(*window)[0], "设备名称:" + kXiaoming.name);
    EXPECT_EQ(window->设备选择框.items()[0], "新的iPhone iPhone 11 5F02");
    ASSERT_TRUE(unplugAndWait(waiting));
    ASSERT_TRUE(unplugAndWait(kXiaoming.udid));
}

} // namespace
