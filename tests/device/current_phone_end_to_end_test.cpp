// The program against phones that behave as current iPhones do (the virtual iPhone's default):
// sessions in TLS, ValidatePair refused, idle lockdown connections closed by the phone, and the
// "Trust this computer?" dialog with a lock screen. Started main window, our device libraries from
// the build, the virtual iPhone behind a private usbmuxd socket.
#include "window/main_window.h"
#include "app/startup.h"
#include "device/connection_lifecycle.h"
#include "device/device_context.h"
#include "device/trust_wait.h"
#include "filler_processes.h"
#include "program_test_support.h"
#include "test_support.h"
#include "virtual_iphone_fixture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/select.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

const std::string kModelLine = "已成功获取【iPhone 11】的信息";
const std::string kLockedLine = "手机已锁屏,请解锁手机并在手机上点击“信任”,配对会自动继续";
const std::string kTapTrustLine = "请在手机上点击“信任”,配对会自动继续";

using kelm::test::storedHostId;

class CurrentPhoneEndToEndTest : public testsupport::StartedProgramTest {
protected:
    std::string plug(const std::string &profile)
    {
        window->编辑框_log.setCaption("");
        const std::string udid = phone->plug(profile);
        EXPECT_FALSE(udid.empty()) << phone->lastError();
        return udid;
    }

    bool waitForLine(const std::string &line, std::chrono::milliseconds limit = std::chrono::seconds(15))
    {
        const bool seen = testsupport::waitUntil([&] { return testsupport::logHasDeviceLine(*window, line); }, limit);
        EXPECT_TRUE(seen) << line << "\n" << testing::PrintToString(testsupport::logMessages(*window));
        return seen;
    }

    std::vector<std::string> state(const std::string &udid) { return phone->send("state " + udid).lines; }
    bool hasState(const std::string &udid, const std::string &line)
    {
        const auto lines = state(udid);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Waits until the phone has closed every lockdown connection of the program as idle.
    bool waitUntilIdleClosed(const std::string &udid)
    {
        return testsupport::waitUntil([&] { return hasState(udid, "tunnels 0"); });
    }
    size_t count(const std::vector<std::string> &requests, const std::string &request)
    {
        return static_cast<size_t>(std::count(requests.begin(), requests.end(), request));
    }

    void unplug(const std::string &udid)
    {
        window->编辑框_log.setCaption("");
        EXPECT_TRUE(phone->unplug(udid));
        waitForLine("设备断开连接");
    }
};

TEST_F(CurrentPhoneEndToEndTest, EncryptedSessionThenTheFullRead)
{
    const std::string udid = plug(phone->profileCopy("modern-iphone.json", "00008030-0016AB2C3D4E6001"));
    ASSERT_TRUE(waitForLine(kModelLine));
    EXPECT_EQ(testsupport::withoutDeviceNames(testsupport::logMessages(*window)),
              (std::vector<std::string>{"设备连接成功", "设备配对成功", "创建连接成功", kModelLine}));
    EXPECT_TRUE(hasState(udid, "ssl yes"));
    // The phone takes nothing older than TLS 1.2, as libimobiledevice offers a phone whose version
    // it has read.
    EXPECT_TRUE(hasState(udid, "tls TLSv1.2"));
    EXPECT_EQ(window->超级列表框1.rowCount(), 26);
    const auto requests = phone->requests(udid);
    EXPECT_EQ(count(requests, "ValidatePair"), 0u) << "a current phone refuses it";
    EXPECT_EQ(count(requests, "Pair"), 0u);
    // The version read before the first session (one GetValue, no session, nothing paired), the
    // trial session of the validation, then the program's own.
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0], "GetValue Key=ProductVersion");
    EXPECT_EQ(count(requests, "QueryType"), 0u);
    EXPECT_EQ(count(requests, "StartSession"), 2u) << testing::PrintToString(requests);
    unplug(udid);
}

TEST_F(CurrentPhoneEndToEndTest, RefreshAndEveryCommandAfterThePhoneClosedTheIdleConnection)
{
    testsupport::MessageRecorder messages;
    const std::string udid = plug(phone->profileCopy("modern-iphone.json", "00008030-0016AB2C3D4E6002",
                                              "\"idleTimeoutMs\": 1500"));
    ASSERT_TRUE(waitForLine(kModelLine));
    ASSERT_TRUE(waitUntilIdleClosed(udid));

    window->编辑框_log.setCaption("");
    window->按钮27.click();
    // The click's refresh runs on the device thread: its outcome line follows its rows.
    EXPECT_TRUE(waitForLine(kModelLine));
    EXPECT_EQ(window->超级列表框1.rowCount(), 52);
    EXPECT_FALSE(hasState(udid, "tunnels 0")) << "a new connection was opened";

    // Each command after the phone closed the connection again reaches it on a new one.
    const struct {
        platform::ui::Button *button;
        const char *request;
    } commands[] = {{&window->按钮20, "Activate"}, {&window->按钮3, "Deactivate"}};
    window->按钮3.click(); // enables the confirmation box the deactivation needs
    window->选择框3.click();
    for (const auto &c : commands) {
        SCOPED_TRACE(c.request);
        ASSERT_TRUE(waitUntilIdleClosed(udid));
        phone->clear(udid);
        c.button->click();
        const auto requests = phone->requests(udid);
        EXPECT_EQ(count(requests, c.request), 1u) << testing::PrintToString(requests);
        EXPECT_EQ(count(requests, "StartSession"), 1u) << "the session is restarted on the new connection";
    }
    ASSERT_TRUE(waitUntilIdleClosed(udid));
    window->编辑框_log.setCaption("");
    window->按钮2.click(); // recovery: the phone answers and leaves
    waitForLine("设备断开连接");
}

TEST_F(CurrentPhoneEndToEndTest, TenReplugsOfATrustedPhoneKeepOneHostId)
{
    const std::string profile = phone->profileCopy("modern-new-iphone.json", "00008030-0016AB2C3D4E6003");
    std::string udid = plug(profile);
    ASSERT_TRUE(waitForLine(kTapTrustLine));
    ASSERT_TRUE(phone->send("trust " + udid).ok);
    ASSERT_TRUE(waitForLine(kModelLine));
    const std::string hostId = storedHostId(udid);
    ASSERT_FALSE(hostId.empty());
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        unplug(udid);
        udid = plug(profile);
        ASSERT_TRUE(waitForLine(kModelLine));
        EXPECT_EQ(testsupport::withoutDeviceNames(testsupport::logMessages(*window)),
                  (std::vector<std::string>{"设备连接成功", "设备配对成功", "创建连接成功", kModelLine}));
        EXPECT_EQ(count(phone->requests(udid), "Pair"), 0u) << "a trusted phone is never paired again";
        EXPECT_EQ(storedHostId(udid), hostId);
    }
    unplug(udid);
}

// The user removed this computer's trust on the phone (Reset Location & Privacy) between two plugs;
// the phone refuses as older systems do (InvalidHostID) or as iOS 17.2 and later do (the TLS
// handshake ended). usbmuxd's preflight meets the refusal first: it pairs the phone with an identity
// of its own, and a record whose handshake was ended it deletes beforehand (so the program finds a
// phone without a record, as a new one). Without the preflight (usbmuxd --no-preflight) the program
// meets the refusal itself and says so in plain words. Either way the user is asked, every Pair of the
// program carries one identity, and once trusted the read goes on with the record usbmuxd holds.
struct TrustRemovedCase {
    const char *mode;
    bool preflight;
    const char *udid;
};

class TrustRemovedEndToEndTest : public CurrentPhoneEndToEndTest, public ::testing::WithParamInterface<TrustRemovedCase> {};

TEST_P(TrustRemovedEndToEndTest, ThePhoneAsksAgainAndTheReadGoesOnOnceTrusted)
{
    const TrustRemovedCase &c = GetParam();
    const std::string mode = c.mode;
    const std::string profile = phone->profileCopy("modern-iphone.json", c.udid,
                                            "\"forgottenHost\": \"" + mode + "\", \"preflight\": " + (c.preflight ? "true" : "false"));
    std::string udid = plug(profile);
    ASSERT_TRUE(waitForLine(kModelLine));
    const std::string hostId = storedHostId(udid);
    ASSERT_TRUE(phone->send("forget " + udid).ok);
    unplug(udid);

    udid = plug(profile);
    ASSERT_TRUE(waitForLine(kTapTrustLine));
    const bool recordDeleted = c.preflight && mode == "closeTls";
    const std::vector<std::string> refused =
        recordDeleted ? std::vector<std::string>{"设备连接成功", "验证配对失败,需要配对>>kAMDMissingPairRecordError",
                                                 "验证配对失败,停止配对>>kAMDPairingDialogResponsePendingError",
                                                 kTapTrustLine}
                      : std::vector<std::string>{"设备连接成功", "验证配对失败,需要配对>>kAMDInvalidHostIDError",
                                                 "手机已不再信任此电脑(可能在手机上还原了位置与隐私),将重新配对,请在手机上选择“信任”",
                                                 "验证配对失败,停止配对>>kAMDPairingDialogResponsePendingError",
                                                 kTapTrustLine};
    EXPECT_EQ(testsupport::withoutDeviceNames(testsupport::logMessages(*window)), refused);
    const std::vector<std::string> programPairs = phone->send("pairs " + udid).lines;
    ASSERT_EQ(programPairs.size(), 1u);
    if (!recordDeleted)
        EXPECT_EQ(programPairs[0], hostId) << "pairing again with the stored identity";
    window->编辑框_log.setCaption("");
    ASSERT_TRUE(phone->send("trust " + udid).ok);
    ASSERT_TRUE(waitForLine(kModelLine));
    EXPECT_EQ(testsupport::logMessages(*window), (std::vector<std::string>{"设备配对成功", "创建连接成功", kModelLine}));
    EXPECT_EQ(window->超级列表框1.rowCount(), 26);
    const std::string stored = storedHostId(udid);
    if (c.preflight)
        EXPECT_NE(stored, hostId) << "usbmuxd paired once the user trusted, and its record is the one used";
    else
        EXPECT_EQ(stored, hostId) << "the record usbmuxd holds is kept, one identity";
    for (const std::string &pair : phone->send("pairs " + udid).lines)
        EXPECT_EQ(pair, programPairs[0]) << "one identity in every Pair of the program";
    unplug(udid);
}

INSTANTIATE_TEST_SUITE_P(Refusals, TrustRemovedEndToEndTest,
                         ::testing::Values(TrustRemovedCase{"InvalidHostID", true, "00008030-0016AB2C3D4E6010"},
                                           TrustRemovedCase{"closeTls", true, "00008030-0016AB2C3D4E6011"},
                                           TrustRemovedCase{"InvalidHostID", false, "00008030-0016AB2C3D4E6013"},
                                           TrustRemovedCase{"closeTls", false, "00008030-0016AB2C3D4E6014"}));

// The phone restarts while plugged in and is not unlocked yet: it still trusts this computer but
// refuses the session until its first unlock. The program asks for the unlock, and the read goes on
// by itself once the phone is unlocked.
TEST_F(CurrentPhoneEndToEndTest, ARestartedPhoneIsReadOnceUnlocked)
{
    const std::string udid = plug(phone->profileCopy("modern-iphone.json", "00008030-0016AB2C3D4E6012"));
    ASSERT_TRUE(waitForLine(kModelLine));
    window->编辑框_log.setCaption("");
    ASSERT_TRUE(phone->send("reboot " + udid).ok);
    const std::string unlockLine = "手机重启后尚未解锁,请解锁手机,读取会自动继续";
    ASSERT_TRUE(waitForLine(unlockLine));
    EXPECT_EQ(testsupport::withoutDeviceNames(testsupport::logMessages(*window)),
              (std::vector<std::string>{"设备断开连接", "设备连接成功", "设备配对成功",
                                        "创建连接失败>>kAMDPasswordProtectedError", unlockLine}));
    EXPECT_EQ(window->超级列表框1.rowCount(), 0);
    window->编辑框_log.setCaption("");
    ASSERT_TRUE(phone->send("unlock " + udid).ok);
    ASSERT_TRUE(waitForLine(kModelLine));
    EXPECT_EQ(testsupport::logMessages(*window), (std::vector<std::string>{"创建连接成功", kModelLine}));
    EXPECT_EQ(window->超级列表框1.rowCount(), 26);
    unplug(udid);
}

TEST_F(CurrentPhoneEndToEndTest, LockedPhoneGoesOnOnceUnlockedAndTrusted)
{
    const std::string udid = plug(phone->profileCopy("modern-locked-iphone.json", "00008030-0016AB2C3D4E6004"));
    ASSERT_TRUE(waitForLine(kLockedLine));
    EXPECT_EQ(testsupport::withoutDeviceNames(testsupport::logMessages(*window)),
              (std::vector<std::string>{"设备连接成功", "验证配对失败,需要配对>>kAMDMissingPairRecordError",
                                        "验证配对失败,停止配对>>kAMDPasswordProtectedError", kLockedLine}));
    // Unlocked, the phone shows the dialog of the host that wanted to pair.
    ASSERT_TRUE(phone->send("unlock " + udid).ok);
    ASSERT_TRUE(hasState(udid, "dialog pending"));
    window->编辑框_log.setCaption("");
    ASSERT_TRUE(phone->send("trust " + udid).ok);
    ASSERT_TRUE(waitForLine(kModelLine));
    EXPECT_EQ(testsupport::withoutDeviceNames(testsupport::logMessages(*window)),
              (std::vector<std::string>{"设备配对成功", "创建连接成功", kModelLine}));
    EXPECT_EQ(window->超级列表框1.rowCount(), 26);
    // Locked at the plug, the phone was not paired by usbmuxd: the program's retried pairing saved
    // the record, with the one identity all its Pairs carried.
    const std::vector<std::string> pairs = phone->send("pairs " + udid).lines;
    ASSERT_GE(pairs.size(), 2u);
    for (const std::string &hostId : pairs)
        EXPECT_EQ(hostId, pairs[0]);
    EXPECT_EQ(storedHostId(udid), pairs[0]);
    unplug(udid);
}

// A real machine's first plug of a new phone: usbmuxd's preflight takes 2 s before the phone is
// announced and pairs the phone itself; when the user taps Trust, usbmuxd pairs once more with its
// own identity and saves that record. The program's pairings all carried one identity, and the read
// goes on with usbmuxd's record, which the phone trusts.
TEST_F(CurrentPhoneEndToEndTest, OnAFirstPlugTheProgramGoesOnWithTheRecordUsbmuxdSavedAfterTrust)
{
    const std::string udid = plug(phone->profileCopy("preflight-iphone.json", "00008101-001C348E2660601E",
                                                     "\"attachDelayMs\": 2000, \"usbmuxdPairDelayMs\": 500"));
    EXPECT_TRUE(hasState(udid, "announced no"));
    EXPECT_TRUE(hasState(udid, "dialog pending")) << "usbmuxd's pairing raised the dialog";
    ASSERT_TRUE(waitForLine(kTapTrustLine));
    EXPECT_EQ(testsupport::withoutDeviceNames(testsupport::logMessages(*window)),
              (std::vector<std::string>{"设备连接成功", "验证配对失败,需要配对>>kAMDMissingPairRecordError",
                                        "验证配对失败,停止配对>>kAMDPairingDialogResponsePendingError",
                                        kTapTrustLine}));
    EXPECT_TRUE(hasState(udid, "usbmuxd waiting"));
    window->编辑框_log.setCaption("");
    ASSERT_TRUE(phone->send("trust " + udid).ok);
    ASSERT_TRUE(waitForLine("已成功获取【iPhone 12】的信息"));
    EXPECT_EQ(window->超级列表框1.rowCount(), 26);
    const std::string stored = storedHostId(udid);
    ASSERT_FALSE(stored.empty());
    const std::vector<std::string> pairs = phone->send("pairs " + udid).lines;
    ASSERT_GE(pairs.size(), 1u);
    for (const std::string &hostId : pairs) {
        EXPECT_EQ(hostId, pairs[0]) << "one identity";
        EXPECT_NE(hostId, stored) << "the record is usbmuxd's, saved after the user's Trust";
    }
    // The program's own session (the read) ran with usbmuxd's record: the phone trusts its HostID.
    const auto requests = phone->requests(udid);
    EXPECT_GE(count(requests, "StartSession"), 1u);
    unplug(udid);
}

// usbmuxd takes longer to pair after Trust than the program's next pairing try: the program saves
// its own record and reads on, then usbmuxd replaces the record with its own. The phone trusts both,
// the program's pairings all carried one identity, and the next read uses usbmuxd's record.
TEST_F(CurrentPhoneEndToEndTest, WhenTheProgramPairsBeforeUsbmuxdTheNextReadUsesUsbmuxdsRecord)
{
    const std::string udid =
        plug(phone->profileCopy("modern-new-iphone.json", "00008030-0016AB2C3D4E6020", "\"usbmuxdPairDelayMs\": 3500"));
    ASSERT_TRUE(waitForLine(kTapTrustLine));
    ASSERT_TRUE(phone->send("trust " + udid).ok);
    ASSERT_TRUE(waitForLine(kModelLine));
    const std::vector<std::string> pairs = phone->send("pairs " + udid).lines;
    ASSERT_GE(pairs.size(), 2u) << "the retry found the phone trusted";
    for (const std::string &hostId : pairs)
        EXPECT_EQ(hostId, pairs[0]) << "one identity";
    EXPECT_TRUE(testsupport::waitUntil([&] {
        const std::string stored = storedHostId(udid);
        return !stored.empty() && stored != pairs[0];
    })) << "usbmuxd's record replaced the program's";
    window->编辑框_log.setCaption("");
    window->按钮27.click();
    ASSERT_TRUE(waitForLine(kModelLine));
    EXPECT_EQ(count(phone->send("pairs " + udid).lines, pairs[0]), pairs.size()) << "no pairing again";
    EXPECT_EQ(window->超级列表框1.rowCount(), 52);
    unplug(udid);
}

TEST_F(CurrentPhoneEndToEndTest, TrustDialogAnsweredWithTrustShowsTheRows)
{
    const std::string udid = plug(phone->profileCopy("modern-new-iphone.json", "00008030-0016AB2C3D4E6005"));
    ASSERT_TRUE(waitForLine(kTapTrustLine));
    EXPECT_EQ(testsupport::withoutDeviceNames(testsupport::logMessages(*window)),
              (std::vector<std::string>{"设备连接成功", "验证配对失败,需要配对>>kAMDMissingPairRecordError",
                                        "验证配对失败,停止配对>>kAMDPairingDialogResponsePendingError",
                                        kTapTrustLine}));
    window->超级列表框1.clear();
    ASSERT_TRUE(phone->send("trust " + udid).ok);
    ASSERT_TRUE(waitForLine(kModelLine));
    EXPECT_EQ(window->超级列表框1.rowCount(), 26);
    EXPECT_FALSE(storedHostId(udid).empty());
    unplug(udid);
}

TEST_F(CurrentPhoneEndToEndTest, TrustDialogAnsweredWithDontTrustEndsTheWait)
{
    const std::string udid = plug(phone->profileCopy("modern-new-iphone.json", "00008030-0016AB2C3D4E6006"));
    ASSERT_TRUE(waitForLine(kTapTrustLine));
    ASSERT_TRUE(phone->send("deny " + udid).ok);
    ASSERT_TRUE(waitForLine("手机上选择了“不信任”,停止配对"));
    testsupport::processEvents(std::chrono::milliseconds(3500)); // longer than a retry period
    EXPECT_EQ(testsupport::logMessages(*window).back(), "手机上选择了“不信任”,停止配对");
    EXPECT_EQ(window->超级列表框1.rowCount(), 0);
    // The phone asks again only after a replug; then Trust lets the read go on.
    unplug(udid);
    const std::string again = plug(phone->profileCopy("modern-new-iphone.json", "00008030-0016AB2C3D4E6006"));
    ASSERT_TRUE(waitForLine(kTapTrustLine));
    ASSERT_TRUE(phone->send("trust " + again).ok);
    ASSERT_TRUE(waitForLine(kModelLine));
    unplug(again);
}

TEST_F(CurrentPhoneEndToEndTest, UnplugWhileWaitingEndsTheWait)
{
    const std::string udid = plug(phone->profileCopy("modern-new-iphone.json", "00008030-0016AB2C3D4E6007"));
    ASSERT_TRUE(waitForLine(kTapTrustLine));
    window->编辑框_log.setCaption("");
    EXPECT_TRUE(phone->unplug(udid));
    ASSERT_TRUE(waitForLine("设备已断开,停止等待信任"));
    EXPECT_EQ(testsupport::withoutDeviceNames(testsupport::logMessages(*window)), (std::vector<std::string>{"设备断开连接", "设备已断开,停止等待信任"}));
}

TEST_F(CurrentPhoneEndToEndTest, TheWaitEndsAtItsTimeLimit)
{
    SetTrustWaitLimit(std::chrono::milliseconds(1000));
    const std::string udid = plug(phone->profileCopy("modern-locked-iphone.json", "00008030-0016AB2C3D4E6008"));
    EXPECT_TRUE(waitForLine("等待手机信任超时,停止配对"));
    SetTrustWaitLimit(std::chrono::minutes(2));
    unplug(udid);
    EXPECT_FALSE(testsupport::logHas(*window, "设备已断开,停止等待信任"));
}

// Both repeat boxes ticked on a desktop with a thousand more processes, under the descriptor limit a
// desktop session gives (soft 1024): the blocker keeps a name file open per process, and the phone
// plugged meanwhile still connects and is read. The sockets to usbmuxd and the phone must stay below
// FD_SETSIZE, where libusbmuxd's and libimobiledevice's select() can wait on them.
TEST_F(CurrentPhoneEndToEndTest, APhoneIsReadWhileBothRepeatBoxesRunAmongAThousandProcesses)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 8192)
        GTEST_SKIP() << "the hard descriptor limit here is below 8192";
    rlimit session{1024, own.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &session), 0);
    FillerProcesses fillers(1100);
    ASSERT_EQ(fillers.size(), 1100u);

    window->选择框1.click();
    window->选择框2.click();
    ASSERT_TRUE(window->时钟2.isRunning() && window->时钟3.isRunning());
    const auto highDescriptors = [] {
        size_t high = 0;
        for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
            high += std::stoi(entry.path().filename().string()) >= FD_SETSIZE;
        return high;
    };
    EXPECT_TRUE(testsupport::waitUntil([&] { return highDescriptors() > 1100; }))
        << highDescriptors() << " descriptors above FD_SETSIZE";

    const std::string udid = plug(phone->profileCopy("modern-iphone.json", "00008030-0016AB2C3D4E6009"));
    ASSERT_TRUE(waitForLine(kModelLine));
    EXPECT_TRUE(hasState(udid, "tls TLSv1.2"));
    EXPECT_EQ(window->超级列表框1.rowCount(), 26);

    window->选择框1.click();
    window->选择框2.click();
    EXPECT_EQ(highDescriptors(), 0u);
    unplug(udid);
    ::setrlimit(RLIMIT_NOFILE, &own);
}

} // namespace
