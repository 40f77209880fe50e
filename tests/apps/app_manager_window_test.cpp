// The 应用管理 window end to end: the program started as a user starts it, our device libraries and the
// virtual iPhone. The button opens the window for the device shown, the list fills from the phone,
// a package is checked, uploaded and installed (or refused with words, nothing left in PublicStaging),
// an app is removed after the confirmation, the list is exported; icons fill in from the phone and are
// kept, a header click sorts, another program's install or removal shows by itself, and what an
// interrupted install left on the phone goes at its next connection. Pictures go to the screenshots
// folder.
#include "apps/app_manager_window.h"
#include "apps/staged_packages.h"
#include "device/afc_connection.h"
#include "device/device_context.h"
#include "platform/text/text.h"
#include "platform/ui/question_box.h"
#include "program_test_support.h"
#include "test_support.h"
#include "window/main_window.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// A silent phone costs this long per receive here, not the full limit.
const bool kShortReceiveLimit = ::setenv("KELM_AMD_RECEIVE_LIMIT_MS", "2000", 1) == 0;

std::string writeIpa(const std::string &path, const std::string &bundleId, const std::string &families)
{
    int error = 0;
    zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const std::string info = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                             "<key>CFBundleIdentifier</key><string>" + bundleId + "</string>"
                             "<key>CFBundleDisplayName</key><string>New App</string>"
                             "<key>CFBundleShortVersionString</key><string>1.0</string>"
                             "<key>CFBundleVersion</key><string>1</string>"
                             "<key>CFBundleExecutable</key><string>App</string>"
                             "<key>MinimumOSVersion</key><string>12.0</string>"
                             "<key>UIDeviceFamily</key><array>" + families + "</array></dict></plist>\n";
    for (const auto &[name, content] : {std::pair<std::string, std::string>{"Payload/App.app/Info.plist", info},
                                        {"Payload/App.app/App", std::string(300000, 'a')}}) {
        void *copy = std::malloc(content.size());
        std::copy(content.begin(), content.end(), static_cast<char *>(copy));
        zip_file_add(archive, name.c_str(), zip_source_buffer(archive, copy, content.size(), 1), 0);
    }
    zip_close(archive);
    return path;
}

std::vector<std::string> ids(const AppManagerWindow &w)
{
    std::vector<std::string> out;
    for (const AppRecord &app : w.apps())
        out.push_back(app.bundleId);
    return out;
}

bool has(const std::vector<std::string> &v, const std::string &s) { return std::find(v.begin(), v.end(), s) != v.end(); }

class AppManagerWindowTest : public testsupport::StartedProgramTest {
protected:
    // Plugs a profile, waits for its session, opens the window by its button and waits for the list.
    AppManagerWindow *openFor(const char *profile, std::string &udid)
    {
        window->编辑框_log.setCaption("");
        udid = phone->plug(profile);
        EXPECT_FALSE(udid.empty()) << phone->lastError();
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::logHas(*window, "创建连接成功"); }));
        testsupport::processEvents(std::chrono::milliseconds(500)); // the information read settles
        window->按钮_应用管理.click();
        AppManagerWindow *w = OpenedAppManager();
        EXPECT_NE(w, nullptr);
        if (w != nullptr)
            EXPECT_TRUE(testsupport::waitUntil([&] { return !w->busy(); }, std::chrono::seconds(30)));
        return w;
    }
    std::vector<std::string> stagedLeft()
    {
        std::unique_ptr<AfcConnection> afc;
        std::vector<std::string> names, ours;
        if (AfcConnection::openMedia(gDeviceContext->deviceHandle.load(), afc) == 0)
            afc->list("PublicStaging", names);
        for (const std::string &n : names)
            if (n.rfind("kelm-", 0) == 0)
                ours.push_back(n);
        return ours;
    }
    void waitIdle(AppManagerWindow *w)
    {
        EXPECT_TRUE(testsupport::waitUntil([&] { return !w->busy(); }, std::chrono::seconds(30)));
    }
};

TEST_F(AppManagerWindowTest, ListInstallRefuseRemoveAndExport)
{
    testsupport::MessageRecorder messages;
    std::string udid;
    AppManagerWindow *w = openFor("iphone.json", udid);
    ASSERT_NE(w, nullptr);
    // Five user apps and the offloaded one, with their sizes.
    EXPECT_EQ(w->apps().size(), 6u);
    EXPECT_EQ(w->列表_应用.rowCount(), 6);
    EXPECT_EQ(w->标签_数量.caption(), "共 6 个应用");
    EXPECT_EQ(w->列表_应用.cell(0, 0), "微信");
    EXPECT_EQ(w->列表_应用.cell(0, 3), "4.60 GB");
    const auto offloaded = std::find_if(w->apps().begin(), w->apps().end(), [](const AppRecord &a) { return a.placeholder; });
    ASSERT_NE(offloaded, w->apps().end());
    EXPECT_EQ(offloaded->bundleId, "com.netease.cloudmusic");
    // The icons fill in afterwards, each in the row of its app.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !w->fetchingIcons(); }));
    EXPECT_EQ(w->iconsShown(), 6);
    for (const char *id : {"com.tencent.xin", "com.kakao.talk", "com.netease.cloudmusic"})
        EXPECT_TRUE(w->列表_应用.hasCellIcon(w->列表_应用.rowOfKey(id), 0)) << id;
    w->window.setWidth(1000);
    w->window.setHeight(640);
    testsupport::processEvents(std::chrono::milliseconds(100));
    EXPECT_TRUE(testsupport::renderToPng(w->window, testsupport::screenshotFolder() + "/apps-window-list.png"));

    w->编辑框_搜索.setCaption("kakao");
    EXPECT_EQ(w->列表_应用.rowCount(), 1);
    // (The cell reads back as GBK, which has no Hangul; the record keeps the name whole.)
    EXPECT_EQ(w->列表_应用.cell(0, 2), "com.kakao.talk");
    EXPECT_TRUE(std::any_of(w->apps().begin(), w->apps().end(), [](const AppRecord &a) {
        return a.name == platform::text::utf16ToGb18030(u"카카오톡");
    }));
    w->编辑框_搜索.setCaption("");

    // A click on 占用空间 sorts by the size in bytes, a second click reverses; the selection names the
    // app of its row wherever the row went.
    std::vector<int64_t> sizes;
    for (const AppRecord &app : w->apps())
        sizes.push_back(std::max<int64_t>(app.appBytes, 0) + std::max<int64_t>(app.dataBytes, 0));
    std::sort(sizes.begin(), sizes.end());
    const auto sizeAt = [&](int row) {
        const auto app = std::find_if(w->apps().begin(), w->apps().end(),
                                      [&](const AppRecord &a) { return a.bundleId == w->列表_应用.rowKey(row); });
        return app == w->apps().end() ? -1 : std::max<int64_t>(app->appBytes, 0) + std::max<int64_t>(app->dataBytes, 0);
    };
    w->列表_应用.clickHeader(3);
    EXPECT_EQ(sizeAt(0), sizes.front());
    EXPECT_EQ(sizeAt(5), sizes.back());
    w->列表_应用.clickHeader(3);
    EXPECT_EQ(sizeAt(0), sizes.back());
    EXPECT_EQ(w->列表_应用.cell(0, 0), "微信");
    EXPECT_TRUE(w->列表_应用.hasCellIcon(0, 0));

    // A package: checked, uploaded, installed; the list shows it and nothing of ours stays staged.
    // Its path holds characters GBK lacks.
    const std::string ipa = writeIpa(home->path() + "/\xEC\x95\xB1.ipa", "com.example.fresh", "<integer>1</integer>");
    phone->send("delay " + udid + " Install 150");
    w->install(platform::text::utf8ToGb18030(ipa));
    EXPECT_TRUE(testsupport::waitUntil([&] { return w->标签_状态.caption() == "正在验证应用(40%)"; }, std::chrono::seconds(30)));
    EXPECT_TRUE(testsupport::renderToPng(w->window, testsupport::screenshotFolder() + "/apps-window-install.png"));
    waitIdle(w);
    phone->send("delay " + udid + " Install 0");
    EXPECT_EQ(w->标签_状态.caption(), "安装完成:New App 1.0");
    EXPECT_TRUE(has(ids(*w), "com.example.fresh"));
    EXPECT_TRUE(stagedLeft().empty());

    // Refusals: by the check (nothing reaches the phone) and by the phone (its words shown).
    struct Refusal {
        std::string path;
        const char *injected;
        std::string statusStart;
    };
    const std::string notZip = home->writeFile("notzip.ipa", "just text");
    const std::string padOnly = writeIpa(home->path() + "/pad.ipa", "com.example.pad", "<integer>2</integer>");
    const std::string signedBadly = writeIpa(home->path() + "/sig.ipa", "com.example.sig", "<integer>1</integer>");
    const std::vector<Refusal> refusals = {
        {notZip, nullptr, "无法安装:此文件不是有效的IPA安装包"},
        {padOnly, nullptr, "无法安装:此应用只支持iPad"},
        {signedBadly, "ApplicationVerificationFailed", "安装失败:应用签名验证失败"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.path);
        if (r.injected)
            phone->send("error " + udid + " Install " + r.injected);
        phone->clear(udid);
        w->install(r.path);
        waitIdle(w);
        EXPECT_EQ(w->标签_状态.caption().rfind(r.statusStart, 0), 0u) << w->标签_状态.caption();
        const std::vector<std::string> requests = phone->requests(udid);
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const std::string &q) { return q.rfind("installation_proxy Install", 0) == 0; }),
                  r.injected ? 1 : 0);
        EXPECT_TRUE(stagedLeft().empty());
    }
    phone->send("error " + udid + " Install -");
    EXPECT_NE(w->标签_状态.caption().find("0xe8008015"), std::string::npos); // the phone's own description
    EXPECT_TRUE(testsupport::renderToPng(w->window, testsupport::screenshotFolder() + "/apps-window-error.png"));
    EXPECT_GE(messages.boxes().size(), 3u);

    // Removal: nothing without the confirmation, then the app goes.
    const auto rowOf = [&](const std::string &id) {
        for (int row = 0; row < w->列表_应用.rowCount(); ++row)
            if (w->列表_应用.cell(row, 2) == id)
                return row;
        return -1;
    };
    std::string asked;
    platform::ui::setQuestionHandler([&](const std::string &text) {
        asked = text;
        return false;
    });
    w->列表_应用.selectRow(rowOf("com.example.notes"));
    w->uninstall();
    waitIdle(w);
    EXPECT_NE(asked.find("com.example.notes"), std::string::npos);
    EXPECT_TRUE(has(ids(*w), "com.example.notes"));
    platform::ui::setQuestionHandler([](const std::string &) { return true; });
    w->uninstall();
    waitIdle(w);
    platform::ui::setQuestionHandler(nullptr);
    EXPECT_FALSE(has(ids(*w), "com.example.notes"));
    EXPECT_TRUE(has(phone->requests(udid), "installation_proxy Uninstall com.example.notes"));

    // Export: UTF-8 with a byte-order mark, Chinese and Korean names intact.
    const std::string csvPath = home->path() + "/apps.csv";
    w->exportList(csvPath);
    std::ifstream in(csvPath, std::ios::binary);
    std::stringstream csv;
    csv << in.rdbuf();
    EXPECT_EQ(csv.str().rfind("\xEF\xBB\xBF", 0), 0u);
    EXPECT_NE(csv.str().find("\"\xE5\xBE\xAE\xE4\xBF\xA1\""), std::string::npos); // "微信"
    EXPECT_NE(csv.str().find("\xEC\xB9\xB4\xEC\xB9\xB4\xEC\x98\xA4\xED\x86\xA1"), std::string::npos); // 카카오톡
    EXPECT_NE(csv.str().find("com.example.fresh"), std::string::npos);

    // A cancel during the install ends the wait and removes the staged package.
    phone->send("delay " + udid + " Install 300");
    w->install(platform::text::utf8ToGb18030(ipa));
    EXPECT_TRUE(testsupport::waitUntil([&] { return w->标签_状态.caption() == "正在解压安装包(15%)"; }, std::chrono::seconds(30)));
    w->按钮_取消.click();
    waitIdle(w);
    EXPECT_EQ(w->标签_状态.caption().rfind("已停止等待手机安装", 0), 0u) << platform::text::gbkToUtf8(w->标签_状态.caption());
    EXPECT_TRUE(stagedLeft().empty());
    phone->send("delay " + udid + " Install 0");
    w->window.close();

    // Opened again for the same phone: the icons come from the cache, not from the phone.
    phone->clear(udid);
    window->按钮_应用管理.click();
    w = OpenedAppManager();
    ASSERT_NE(w, nullptr);
    waitIdle(w);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !w->fetchingIcons(); }));
    EXPECT_EQ(w->iconsShown(), static_cast<int>(w->apps().size()));
    const std::vector<std::string> requests = phone->requests(udid);
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const std::string &q) { return q.rfind("springboardservices", 0) == 0; }),
              0);
    w->window.close();
}

// No space for the upload, a phone that never answers, a phone that leaves mid-install: each a
// sentence, the window usable, nothing of ours left staged (at the latest after the next listing).
TEST_F(AppManagerWindowTest, NoSpaceSilenceAndDepartureAreSaidInWords)
{
    testsupport::MessageRecorder messages;
    const std::string ipa = writeIpa(home->path() + "/app.ipa", "com.example.app", "<integer>1</integer>");
    const std::string small = phone->writeProfile(
        "small.json", R"({"udid": "00008030-0016AB2C3D4E5F77", "media": {"freeBytes": 10},
                          "values": {"ProductVersion": {"string": "18.4.1"}, "DeviceClass": {"string": "iPhone"}},
                          "apps": {"list": [{"CFBundleIdentifier": "com.example.one", "ApplicationType": "User"}]}})");
    std::string udid;
    AppManagerWindow *w = openFor(small.c_str(), udid);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->apps().size(), 1u);
    w->install(ipa);
    waitIdle(w);
    EXPECT_EQ(w->标签_状态.caption(), "手机存储空间不足,安装包无法上传");
    EXPECT_TRUE(stagedLeft().empty());

    // Silent: the short receive limit of this test program (KELM_AMD_RECEIVE_LIMIT_MS) ends the wait.
    phone->send("error " + udid + " Browse !silent");
    w->refresh();
    waitIdle(w);
    EXPECT_EQ(w->标签_状态.caption().rfind("读取应用列表失败:手机长时间没有回应", 0), 0u);
    phone->send("error " + udid + " Browse -");

    w->window.close();

    // Another phone leaves in the middle of the install.
    w = openFor("apps-300.json", udid);
    ASSERT_NE(w, nullptr);
    phone->send("delay " + udid + " Install 300");
    w->install(ipa);
    EXPECT_TRUE(testsupport::waitUntil([&] { return w->标签_状态.caption() == "正在解压安装包(15%)"; }, std::chrono::seconds(30)));
    phone->unplug(udid);
    waitIdle(w);
    EXPECT_EQ(w->标签_状态.caption().rfind("安装失败:手机已断开连接", 0), 0u) << platform::text::gbkToUtf8(w->标签_状态.caption());
    EXPECT_TRUE(w->按钮_刷新.isEnabled());
    w->window.close();
}

// Another program (Debian's ideviceinstaller) installs and removes an app while the window is open:
// the phone's notices make the window list the apps again by itself.
TEST_F(AppManagerWindowTest, InstallsAndRemovalsByAnotherProgramShowByThemselves)
{
    testsupport::MessageRecorder messages;
    const std::string profile = phone->writeProfile(
        "notices.json", R"({"udid": "00008030-0016AB2C3D4E5F78",
                            "values": {"ProductVersion": {"string": "18.4.1"}, "DeviceClass": {"string": "iPhone"}},
                            "apps": {"list": [{"CFBundleIdentifier": "com.example.one", "ApplicationType": "User"},
                                              {"CFBundleIdentifier": "com.example.notes", "ApplicationType": "User"}]}})");
    std::string udid;
    AppManagerWindow *w = openFor(profile.c_str(), udid);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(ids(*w).size(), 2u);
    const std::string ipa = writeIpa(home->path() + "/other.ipa", "com.example.other", "<integer>1</integer>");
    const std::string tool = "USBMUXD_SOCKET_ADDRESS=" + phone->usbmuxdAddress() + " ideviceinstaller -u " + udid;
    // The window's notice connection is open before the other program starts.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        const std::vector<std::string> r = phone->requests(udid);
        return has(r, "notification_proxy ObserveNotification com.apple.mobile.application_uninstalled");
    }));
    ASSERT_EQ(std::system((tool + " -i " + ipa + " > /dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return has(ids(*w), "com.example.other"); }));
    EXPECT_GE(w->noticeListings(), 1);
    EXPECT_GE(w->列表_应用.rowOfKey("com.example.other"), 0);
    EXPECT_TRUE(testsupport::logHas(*window, "手机上的应用有变化,已更新应用列表"));

    ASSERT_EQ(std::system((tool + " -U com.example.notes > /dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !has(ids(*w), "com.example.notes"); }));
    EXPECT_EQ(w->列表_应用.rowOfKey("com.example.notes"), -1);
    EXPECT_EQ(w->标签_数量.caption(), "共 2 个应用");
    w->window.close();
}

// A phone that restarts in the middle of an install keeps the uploaded package in PublicStaging; it is
// removed when the phone connects again, without the window being opened.
TEST_F(AppManagerWindowTest, AnInterruptedInstallIsClearedAtThePhonesNextConnection)
{
    testsupport::MessageRecorder messages;
    const std::string ipa = writeIpa(home->path() + "/app.ipa", "com.example.app", "<integer>1</integer>");
    const std::string profile = phone->writeProfile(
        "restarts.json", R"({"udid": "00008030-0016AB2C3D4E5F79",
                             "values": {"ProductVersion": {"string": "18.4.1"}, "DeviceClass": {"string": "iPhone"}},
                             "apps": {"list": [{"CFBundleIdentifier": "com.example.one", "ApplicationType": "User"}]}})");
    std::string udid;
    AppManagerWindow *w = openFor(profile.c_str(), udid);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(ids(*w).size(), 1u);
    phone->send("delay " + udid + " Install 300");
    w->install(ipa);
    EXPECT_TRUE(testsupport::waitUntil([&] { return w->标签_状态.caption() == "正在解压安装包(15%)"; }, std::chrono::seconds(30)));
    ASSERT_EQ(stagedLeft().size(), 1u);
    window->编辑框_log.setCaption("");
    phone->send("reboot " + udid);
    waitIdle(w);
    EXPECT_EQ(w->标签_状态.caption().rfind("安装失败:手机已断开连接", 0), 0u) << platform::text::gbkToUtf8(w->标签_状态.caption());
    w->window.close();
    phone->send("delay " + udid + " Install 0");
    // Unlocked only once the restarted phone is back and the program waits for it (an unlock sent
    // while the phone is still away is lost, and the phone would stay locked).
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::logHas(*window, "手机重启后尚未解锁,请解锁手机,读取会自动继续"); },
        std::chrono::seconds(30)));
    ASSERT_TRUE(phone->send("unlock " + udid).ok);
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::logHas(*window, "已删除上次未完成的安装留在手机上的安装包(1 个)"); },
                                       std::chrono::seconds(30)));
    EXPECT_TRUE(stagedLeft().empty());
}

} // namespace
