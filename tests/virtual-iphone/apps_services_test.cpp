// The virtual iPhone's app services (installation_proxy, springboardservices, notification_proxy)
// seen by libimobiledevice's own clients: Debian's ideviceinstaller as a separate process, and the
// library's C API for what the tool does not show.
#include "test_support.h"
#include "virtual_iphone_fixture.h"

#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/notification_proxy.h>
#include <libimobiledevice/sbservices.h>

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using kelm::test::VirtualIphone;

namespace {

const char *const kLenient = "00008030-001A2B3C4D5E6F70"; // iphone.json
const char *const kModern = "00008030-0016AB2C3D4E5F01";  // modern-iphone.json
const char *const kMany = "00008030-0016AB2C3D4E5F30";    // apps-300.json

class AppServices : public vitest::ServerTest {
protected:
    // The bundle ids ideviceinstaller -l printed (first field of each app line, header left out).
    static std::vector<std::string> listedIds(const std::string &out)
    {
        std::vector<std::string> ids;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const auto comma = line.find(", ");
            if (comma == std::string::npos || line.rfind("CFBundleIdentifier", 0) == 0)
                continue;
            ids.push_back(line.substr(0, comma));
        }
        return ids;
    }
};

// Writes a package: Payload/<name>.app/Info.plist (XML) with the given keys, plus a file of filler.
std::string writeIpa(const std::string &dir, const std::string &bundleId, const std::string &minimumOs,
                     const std::string &families)
{
    const std::string path = dir + "/" + bundleId + ".ipa";
    int error = 0;
    zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const std::string info = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                             "<key>CFBundleIdentifier</key><string>" + bundleId + "</string>"
                             "<key>CFBundleDisplayName</key><string>测试应用</string>"
                             "<key>CFBundleShortVersionString</key><string>1.2.3</string>"
                             "<key>CFBundleVersion</key><string>123</string><key>CFBundleExecutable</key><string>Test</string>"
                             "<key>MinimumOSVersion</key><string>" + minimumOs + "</string>"
                             "<key>UIDeviceFamily</key><array>" + families + "</array></dict></plist>\n";
    static std::string infoCopy, filler;
    infoCopy = info;
    filler.assign(100000, 'x');
    zip_file_add(archive, "Payload/Test.app/Info.plist", zip_source_buffer(archive, infoCopy.data(), infoCopy.size(), 0), 0);
    zip_file_add(archive, "Payload/Test.app/Test", zip_source_buffer(archive, filler.data(), filler.size(), 0), 0);
    zip_close(archive);
    return path;
}

bool has(const std::vector<std::string> &v, const std::string &s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// ideviceinstaller -l lists the user apps of every profile, whatever the page size and whether the
// pages carry Total; offloaded apps only appear when placeholders are asked for (it does not ask).
TEST_F(AppServices, IdeviceinstallerListsTheUserAppsOfEachProfile)
{
    startWith({"iphone.json", "modern-iphone.json", "apps-300.json"});
    struct Case {
        const char *udid;
        std::size_t count;
    };
    for (const Case &c : {Case{kLenient, 5}, Case{kModern, 5}, Case{kMany, 300}}) {
        SCOPED_TRACE(c.udid);
        vitest::ToolRun run = tool({"ideviceinstaller", "-u", c.udid, "-l"});
        EXPECT_EQ(run.exitCode, 0);
        const std::vector<std::string> ids = listedIds(run.out);
        EXPECT_EQ(ids.size(), c.count) << run.out;
        EXPECT_FALSE(has(ids, "com.apple.mobilesafari"));
        EXPECT_FALSE(has(ids, "com.netease.cloudmusic")); // a placeholder
    }
    vitest::ToolRun system = tool({"ideviceinstaller", "-u", kModern, "-l", "-o", "list_system"});
    EXPECT_EQ(listedIds(system.out), (std::vector<std::string>{"com.apple.mobilesafari", "com.apple.camera",
                                                               "com.apple.Preferences"}));
    EXPECT_TRUE(has(vi.requests(kMany), "installation_proxy Browse"));
}

TEST_F(AppServices, IdeviceinstallerRemovesAnAppAndTheListFollows)
{
    startWith({"modern-iphone.json"});
    vitest::ToolRun removed = tool({"ideviceinstaller", "-u", kModern, "-U", "com.example.notes"});
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_NE(removed.out.find("Complete"), std::string::npos) << removed.out;
    const std::vector<std::string> ids = listedIds(tool({"ideviceinstaller", "-u", kModern, "-l"}).out);
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_FALSE(has(ids, "com.example.notes"));
    const std::vector<std::string> requests = vi.requests(kModern);
    EXPECT_TRUE(has(requests, "installation_proxy Uninstall com.example.notes"));
}

// ideviceinstaller -i uploads to PublicStaging over AFC and installs; the phone checks the package.
TEST_F(AppServices, IdeviceinstallerInstallsAPackageOrSaysWhyNot)
{
    startWith({"modern-iphone.json"});
    const std::string good = writeIpa(vi.tempDir(), "com.example.fresh", "12.0", "<integer>1</integer>");
    vitest::ToolRun installed = tool({"ideviceinstaller", "-u", kModern, "-i", good});
    EXPECT_EQ(installed.exitCode, 0) << installed.out;
    EXPECT_NE(installed.out.find("Complete"), std::string::npos) << installed.out;
    EXPECT_TRUE(has(listedIds(tool({"ideviceinstaller", "-u", kModern, "-l"}).out), "com.example.fresh"));

    const std::string padOnly = writeIpa(vi.tempDir(), "com.example.padonly", "12.0", "<integer>2</integer>");
    vitest::ToolRun refused = tool({"ideviceinstaller", "-u", kModern, "-i", padOnly});
    EXPECT_NE(refused.exitCode, 0) << refused.out; // the phone's error goes to stderr
    const std::string tooNew = writeIpa(vi.tempDir(), "com.example.toonew", "99.0", "<integer>1</integer>");
    vitest::ToolRun old = tool({"ideviceinstaller", "-u", kModern, "-i", tooNew});
    EXPECT_NE(old.exitCode, 0) << old.out;
    const std::vector<std::string> ids = listedIds(tool({"ideviceinstaller", "-u", kModern, "-l"}).out);
    EXPECT_FALSE(has(ids, "com.example.padonly"));
    EXPECT_FALSE(has(ids, "com.example.toonew"));
}

// Through the C API: Lookup, icons, notices.
TEST_F(AppServices, LookupErrorsIconsAndNotices)
{
    startWith({"iphone.json"});
    vitest::Lockdown lockdown(kLenient);
    ASSERT_TRUE(lockdown.ok());
    ASSERT_EQ(lockdown.startSession(), LOCKDOWN_E_SUCCESS);

    instproxy_client_t proxy = nullptr;
    ASSERT_EQ(instproxy_client_start_service(lockdown.device, &proxy, "test"), INSTPROXY_E_SUCCESS);
    {
        const char *ids[] = {"com.tencent.xin", "com.example.absent", nullptr};
        vitest::Plist options(instproxy_client_options_new());
        plist_t result = nullptr;
        ASSERT_EQ(instproxy_lookup(proxy, ids, options.node, &result), INSTPROXY_E_SUCCESS);
        vitest::Plist owned(result);
        ASSERT_NE(plist_dict_get_item(result, "com.tencent.xin"), nullptr);
        EXPECT_EQ(plist_dict_get_item(result, "com.example.absent"), nullptr);
        char *name = nullptr;
        plist_get_string_val(plist_dict_get_item(plist_dict_get_item(result, "com.tencent.xin"), "CFBundleDisplayName"),
                             &name);
        EXPECT_STREQ(name, "微信");
        free(name);
    }
    instproxy_client_free(proxy);

    sbservices_client_t springboard = nullptr;
    ASSERT_EQ(sbservices_client_start_service(lockdown.device, &springboard, "test"), SBSERVICES_E_SUCCESS);
    char *png = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(sbservices_get_icon_pngdata(springboard, "com.tencent.xin", &png, &size), SBSERVICES_E_SUCCESS);
    ASSERT_GT(size, 8u);
    EXPECT_EQ(std::string(png, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    free(png);
    png = nullptr;
    // An id the phone does not know: an answer without pngData.
    size = 1;
    EXPECT_EQ(sbservices_get_icon_pngdata(springboard, "com.example.absent", &png, &size), SBSERVICES_E_SUCCESS);
    EXPECT_EQ(png, nullptr);
    free(png);
    sbservices_client_free(springboard);

    // A removal is relayed to an observer of its notice.
    np_client_t notices = nullptr;
    ASSERT_EQ(np_client_start_service(lockdown.device, &notices, "test"), NP_E_SUCCESS);
    ASSERT_EQ(np_observe_notification(notices, "com.apple.mobile.application_uninstalled"), NP_E_SUCCESS);
    std::atomic<int> relayed{0};
    np_set_notify_callback(
        notices, [](const char *name, void *counter) {
            if (std::string(name) == "com.apple.mobile.application_uninstalled")
                ++*static_cast<std::atomic<int> *>(counter);
        },
        &relayed);
    vitest::ToolRun removed = tool({"ideviceinstaller", "-u", kLenient, "-U", "com.example.notes"});
    EXPECT_EQ(removed.exitCode, 0);
    for (int i = 0; i < 1000 && relayed == 0; ++i) // fail-safe limit, not a timing check
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(relayed.load(), 1);
    np_client_free(notices);
}

} // namespace
