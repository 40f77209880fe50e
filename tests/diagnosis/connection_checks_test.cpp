// The connection check against a prepared system root and the virtual iPhone: each failure made
// real (no daemon, a socket nobody listens on, a socket folder this user cannot enter, an iPhone
// usbmuxd does not announce, one in recovery mode, an Apple keyboard, a damaged pair record) and
// each trust state of an announced phone, with the verdict, the sentence and the fix each gets.
#include "diagnosis/connection_checks.h"

#include "platform/shell/folders.h"
#include "prepared_root.h"
#include "test_support.h"
#include "virtual_iphone_fixture.h"

#include <gtest/gtest.h>
#include <usbmuxd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <grp.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The results whose title starts with `title`.
std::vector<CheckResult> Named(const std::vector<CheckResult> &results, const std::string &title)
{
    std::vector<CheckResult> found;
    std::copy_if(results.begin(), results.end(), std::back_inserter(found),
                 [&](const CheckResult &r) { return r.title.rfind(title, 0) == 0; });
    return found;
}

CheckResult One(const std::vector<CheckResult> &results, const std::string &title)
{
    const std::vector<CheckResult> found = Named(results, title);
    EXPECT_EQ(found.size(), 1u) << "results titled " << title << ":\n" << ConnectionReportText(results);
    return found.empty() ? CheckResult{} : found.front();
}

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class ConnectionChecks : public testing::Test {
protected:
    void SetUp() override
    {
        // The program's own device libraries of this build, found as the program finds them.
        savedPath_ = platform::shell::environmentVariable("Path");
        platform::shell::setEnvironmentVariable("Path", testsupport::binDir());
        root_.packages(true, true);
    }
    void TearDown() override { platform::shell::setEnvironmentVariable("Path", savedPath_); }

    PreparedRoot root_;
    std::string savedPath_;
};

TEST_F(ConnectionChecks, NoDaemonIsAFailureWithTheCommandThatStartsOrInstallsIt)
{
    struct Case {
        bool packageInstalled;
        CheckStatus package;
        std::string daemonFix;
    };
    for (const Case &c : {Case{true, CheckStatus::Pass, "sudo systemctl restart usbmuxd"},
                          Case{false, CheckStatus::Failure, "sudo apt install usbmuxd"}}) {
        SCOPED_TRACE(c.packageInstalled);
        root_.packages(c.packageInstalled, true);
        const std::vector<CheckResult> results = RunConnectionChecks();

        const CheckResult package = One(results, "usbmuxd 软件包");
        EXPECT_EQ(package.status, c.package);
        if (c.packageInstalled)
            EXPECT_TRUE(Has(package.sentence, "1.1.1-2+deb12u1")) << package.sentence;
        else
            EXPECT_EQ(package.fix, "sudo apt install usbmuxd");

        const CheckResult daemon = One(results, "usbmuxd 服务");
        EXPECT_EQ(daemon.status, CheckStatus::Failure);
        EXPECT_TRUE(Has(daemon.sentence, root_.at("/var/run/usbmuxd") + " 不存在")) << daemon.sentence;
        EXPECT_EQ(daemon.fix, c.daemonFix);
        EXPECT_EQ(One(results, "socket 访问权限").status, CheckStatus::Warning);
        EXPECT_EQ(One(results, "USB 设备").status, CheckStatus::Warning);
        // The steps in their order, the libraries last.
        ASSERT_GE(results.size(), 6u);
        EXPECT_EQ(results[0].title, "usbmuxd 软件包");
        EXPECT_EQ(results[1].title, "usbmuxd 服务");
        EXPECT_EQ(results[2].title, "socket 访问权限");
        EXPECT_EQ(results[results.size() - 2].title, "设备库");
        EXPECT_EQ(results.back().title, "libimobiledevice");
        EXPECT_EQ(results[results.size() - 2].status, CheckStatus::Pass) << results[results.size() - 2].sentence;
        EXPECT_EQ(results.back().status, CheckStatus::Pass);
        EXPECT_TRUE(Has(results.back().sentence, "libimobiledevice6 1.3.0-6+b3")) << results.back().sentence;
    }
}

TEST_F(ConnectionChecks, ASocketNobodyListensOnIsAStoppedDaemon)
{
    root_.refusingSocket();
    const std::vector<CheckResult> results = RunConnectionChecks();
    const CheckResult daemon = One(results, "usbmuxd 服务");
    EXPECT_EQ(daemon.status, CheckStatus::Failure);
    EXPECT_TRUE(Has(daemon.sentence, "没有程序在监听")) << daemon.sentence;
    EXPECT_EQ(daemon.fix, "sudo systemctl restart usbmuxd");
    EXPECT_EQ(One(results, "socket 访问权限").status, CheckStatus::Pass);
}

TEST_F(ConnectionChecks, ATcpAddressIsCheckedOnThisMachineOnly)
{
    // A port on this machine nobody listens on (bound, never listened), and a host that is not this
    // machine, which is refused before any lookup or connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));
    struct Case {
        std::string address;
        std::string sentence;
    };
    for (const Case &c : {Case{"127.0.0.1:" + port, "没有程序在监听"}, Case{"daemon.invalid:27015", "not this machine's address"}}) {
        SCOPED_TRACE(c.address);
        ::setenv("USBMUXD_SOCKET_ADDRESS", c.address.c_str(), 1); // the prepared root restores it
        const std::vector<CheckResult> results = RunConnectionChecks();
        const CheckResult daemon = One(results, "usbmuxd 服务");
        EXPECT_EQ(daemon.status, CheckStatus::Failure);
        EXPECT_TRUE(Has(daemon.sentence, c.sentence)) << daemon.sentence;
        EXPECT_EQ(One(results, "socket 访问权限").status, CheckStatus::Pass);
    }
    ::close(fd);
}

TEST_F(ConnectionChecks, MissingLibimobiledevicePackageIsAFailure)
{
    root_.packages(true, false);
    const std::vector<CheckResult> results = RunConnectionChecks();
    const CheckResult library = One(results, "libimobiledevice");
    EXPECT_EQ(library.status, CheckStatus::Failure);
    EXPECT_EQ(library.fix, "sudo apt install libimobiledevice6");
}

// Runs the check in the probe program as the unprivileged user "nobody" (tests run as root, which
// may enter any folder); as an ordinary user it runs as that user. Returns the report, or nullopt
// with the reason in `why`.
std::optional<std::string> ReportAsUnprivilegedUser(std::string &why)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        why = "no pipe";
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        ::execl(KELM_DIAGNOSIS_PROBE, KELM_DIAGNOSIS_PROBE, static_cast<char *>(nullptr));
        ::_exit(4);
    }
    ::close(pipeFds[1]);
    std::string report;
    std::array<char, 4096> buffer;
    for (ssize_t n; (n = ::read(pipeFds[0], buffer.data(), buffer.size())) > 0;)
        report.append(buffer.data(), static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = WIFEXITED(status) && WEXITSTATUS(status) == 3 ? "cannot switch to the user nobody (uid 65534)"
              : WIFEXITED(status) && WEXITSTATUS(status) == 4 ? "the user nobody cannot run the probe program " KELM_DIAGNOSIS_PROBE
                                                                : "the probe program failed";
        return std::nullopt;
    }
    return report;
}

TEST_F(ConnectionChecks, ASocketFolderThisUserCannotEnterNamesTheFolderAndItsFix)
{
    // A daemon that answers, in a folder only its owner may enter.
    kelm::test::VirtualIphone phone;
    ASSERT_FALSE(phone.start({}).empty()) << phone.lastError();
    ASSERT_EQ(::symlink(phone.socketPath().c_str(), root_.at("/var/run/usbmuxd").c_str()), 0);
    ::chmod(root_.at("/var/run").c_str(), 0700);
    if (::geteuid() != 0)
        ::chmod(root_.at("/var/run").c_str(), 0); // the owner too is kept out, as long as it is not root

    std::string why;
    const std::optional<std::string> report = ReportAsUnprivilegedUser(why);
    if (!report)
        GTEST_SKIP() << "cannot run the check as an unprivileged user here: " << why;
    EXPECT_TRUE(Has(*report, "[失败] usbmuxd 服务：当前用户无权连接")) << *report;
    EXPECT_TRUE(Has(*report, "[失败] socket 访问权限：当前用户 ")) << *report;
    EXPECT_TRUE(Has(*report, "无法进入文件夹 " + root_.at("/var/run"))) << *report;
    EXPECT_TRUE(Has(*report, "修复：sudo chmod a+x " + root_.at("/var/run") + "\r\n")) << *report;
}

TEST_F(ConnectionChecks, ASocketThisUserMayNotWriteNamesTheSocketAndItsFix)
{
    // Something listens (connect succeeds into the backlog), but only its owner may use the socket.
    const std::string path = root_.at("/var/run/usbmuxd");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ::chmod(path.c_str(), ::geteuid() == 0 ? 0600 : 0);

    std::string why;
    const std::optional<std::string> report = ReportAsUnprivilegedUser(why);
    ::close(fd);
    if (!report)
        GTEST_SKIP() << "cannot run the check as an unprivileged user here: " << why;
    EXPECT_TRUE(Has(*report, "[失败] usbmuxd 服务：当前用户无权连接")) << *report;
    EXPECT_TRUE(Has(*report, "无权读写 " + path + "。")) << *report;
    EXPECT_TRUE(Has(*report, "修复：sudo chmod a+rw " + path + "\r\n")) << *report;
}

// The prepared bus and a daemon (the virtual iPhone) that announces one of its phones.
class BusAndDaemon : public ConnectionChecks {
protected:
    void SetUp() override
    {
        ConnectionChecks::SetUp();
        ASSERT_FALSE(phone_.start({}).empty()) << phone_.lastError();
        phone_.exportAddress(); // after the root: the daemon is reached as libusbmuxd reaches it
    }
    kelm::test::VirtualIphone phone_;
};

TEST_F(BusAndDaemon, ThePhonesOnTheBusAreMatchedWithWhatUsbmuxdAnnounces)
{
    const std::string udid = phone_.plug("modern-iphone.json");
    ASSERT_EQ(udid, "00008030-0016AB2C3D4E5F01");
    root_.usbDevice("1-1", "05ac", "12a8", "000080300016AB2C3D4E5F01", "iPhone");  // announced
    root_.usbDevice("1-2", "05ac", "12a8", "00008101001122334455667A", "iPhone");  // not announced
    root_.usbDevice("1-3", "05ac", "1281", "", "Apple Mobile Device (Recovery Mode)");
    root_.usbDevice("1-4", "05ac", "024f", "", "Apple Keyboard");
    root_.usbDevice("2-1", "046d", "c52b", "", "USB Receiver");
    root_.usbDevice("1-5", "05ac", "12ab", "", "iPad");                            // no serial: never matched

    const std::vector<CheckResult> results = RunConnectionChecks();
    const std::string report = ConnectionReportText(results);

    const CheckResult announced = One(results, "USB: iPhone 1-1");
    EXPECT_EQ(announced.status, CheckStatus::Pass) << announced.sentence;
    EXPECT_TRUE(Has(announced.sentence, "正常模式，usbmuxd 已报告它")) << announced.sentence;

    const CheckResult silent = One(results, "USB: iPhone 1-2");
    EXPECT_EQ(silent.status, CheckStatus::Failure);
    EXPECT_TRUE(Has(silent.sentence, "usbmuxd 没有报告它：请解锁手机并在提示时点“信任”")) << silent.sentence;
    EXPECT_TRUE(Has(silent.sentence, "换一根能传数据的线")) << silent.sentence;
    EXPECT_EQ(silent.fix, "sudo systemctl restart usbmuxd");

    const CheckResult recovery = One(results, "USB: Apple Mobile Device (Recovery Mode) 1-3");
    EXPECT_EQ(recovery.status, CheckStatus::Warning);
    EXPECT_TRUE(Has(recovery.sentence, "05ac:1281")) << recovery.sentence;
    EXPECT_TRUE(Has(recovery.sentence, "处于恢复模式")) << recovery.sentence;
    EXPECT_EQ(recovery.fix, "sudo apt install irecovery && irecovery -n");

    EXPECT_EQ(One(results, "USB: iPad 1-5").status, CheckStatus::Failure);
    // Accessories and other vendors are no phones.
    EXPECT_FALSE(Has(report, "Keyboard")) << report;
    EXPECT_FALSE(Has(report, "1-4")) << report;
    EXPECT_FALSE(Has(report, "2-1")) << report;
    EXPECT_FALSE(Has(report, "usbmuxd: ")) << report; // the announced phone was found on the bus

    // The announced phone: its record and a trial session, which trusted it.
    EXPECT_EQ(One(results, "配对记录 00008030…5F01").status, CheckStatus::Pass);
    const CheckResult trial = One(results, "试连接 00008030…5F01");
    EXPECT_EQ(trial.status, CheckStatus::Pass) << trial.sentence;
    EXPECT_TRUE(Has(trial.sentence, "系统版本 ")) << trial.sentence;
    EXPECT_FALSE(Has(trial.sentence, "未知")) << trial.sentence;
}

TEST_F(BusAndDaemon, EachTrustStateOfAnAnnouncedPhoneWithoutEverPairing)
{
    struct Case {
        std::string profile;
        std::string inject; // control command after the plug, "%s" = udid
        CheckStatus record;
        CheckStatus trial;
        std::string sentence;
        std::string fix; // "%s" = udid
    };
    const Case cases[] = {
        {"modern-new-iphone.json", "", CheckStatus::Warning, CheckStatus::Warning, "尚未信任这台电脑",
         "idevicepair -u %s pair"},
        {"invalid-hostid.json", "", CheckStatus::Pass, CheckStatus::Failure, "已不再信任这台电脑",
         "idevicepair -u %s unpair; idevicepair -u %s pair"},
        // The user removed this computer's trust on a paired phone (Reset Location & Privacy): it refuses
        // StartSession, or (iOS 17.2 and later) accepts it and closes the TLS handshake. Phones of
        // their own, since the phone forgets its hosts for the rest of this server's life.
        {phone_.profileCopy("modern-iphone.json", "00008030-0016AB2C3D4E6030"), "forget %s", CheckStatus::Pass,
         CheckStatus::Failure, "已不再信任这台电脑（信任已被移除", "idevicepair -u %s unpair; idevicepair -u %s pair"},
        {phone_.profileCopy("modern-iphone.json", "00008030-0016AB2C3D4E6031", "\"forgottenHost\": \"closeTls\""),
         "forget %s", CheckStatus::Pass, CheckStatus::Failure, "关闭了加密握手：它已不再信任这台电脑",
         "idevicepair -u %s unpair; idevicepair -u %s pair"},
        {"modern-iphone.json", "error %s StartSession PasswordProtected", CheckStatus::Pass, CheckStatus::Warning,
         "设备已锁定", ""},
        // A TLS failure that is no trust removal: the phone kept its version back, so the library could
        // offer no more than TLS 1.0, which a current phone refuses. The session failed; nothing says
        // the phone stopped trusting this computer.
        {phone_.profileCopy("modern-iphone.json", "00008030-0016AB2C3D4E6032"), "error %s GetValue:ProductVersion MissingValue",
         CheckStatus::Pass, CheckStatus::Failure, "试建会话失败：kAMDReceiveMessageError（系统版本未知）",
         "idevicepair -u %s unpair; idevicepair -u %s pair"},
        // A phone that never answers the session: the step's own limit ends it.
        {"modern-iphone.json", "error %s StartSession !silent", CheckStatus::Pass, CheckStatus::Warning,
         "秒内没有得到结果", ""},
    };
    const auto fill = [](std::string text, const std::string &udid) {
        for (size_t at; (at = text.find("%s")) != std::string::npos;)
            text.replace(at, 2, udid);
        return text;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile + " " + c.inject);
        const std::string udid = phone_.plug(c.profile);
        ASSERT_FALSE(udid.empty()) << phone_.lastError();
        if (!c.inject.empty()) {
            ASSERT_TRUE(phone_.send(fill(c.inject, udid)).ok);
        }
        const std::vector<CheckResult> results = RunConnectionChecks();
        const std::string shortId = udid.substr(0, 8) + "…" + udid.substr(udid.size() - 4);
        EXPECT_EQ(One(results, "配对记录 " + shortId).status, c.record);
        const CheckResult trial = One(results, "试连接 " + shortId);
        EXPECT_EQ(trial.status, c.trial) << trial.sentence;
        EXPECT_TRUE(Has(trial.sentence, c.sentence)) << trial.sentence;
        EXPECT_EQ(trial.fix, fill(c.fix, udid));
        // Never a Pair, never a ValidatePair: the phone shows no dialog. A phone with a record was
        // really asked for a session.
        const std::vector<std::string> requests = phone_.requests(udid);
        for (const std::string &request : requests)
            EXPECT_TRUE(request.rfind("Pair", 0) != 0 && request.rfind("ValidatePair", 0) != 0) << request;
        if (c.record == CheckStatus::Pass)
            EXPECT_NE(std::find(requests.begin(), requests.end(), "StartSession"), requests.end());
        std::string state;
        for (const std::string &line : phone_.send("state " + udid).lines)
            state += line + "\n";
        EXPECT_TRUE(Has(state, "dialog none")) << state;
        ASSERT_TRUE(phone_.unplug(udid));
    }
}

TEST_F(BusAndDaemon, ADamagedPairRecordIsAFailureWithTheCommandThatRemovesIt)
{
    const std::string udid = phone_.plug("modern-iphone.json");
    ASSERT_FALSE(udid.empty()) << phone_.lastError();
    struct Case {
        std::string record;
        std::string sentence;
    };
    const std::string noHostId = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                 "<key>SystemBUID</key><string>1234</string></dict></plist>\n";
    // A HostID holding NUL bytes: libplist's plain string getter ends the program on it.
    std::string nulHostId = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>HostID</key><string>5A1E7C0D-3B2F-4E19-9A";
    nulHostId += std::string(8, '\0') + "66-0D4C8B7E2F10</string></dict></plist>\n";
    for (const Case &c : {Case{"\x01\x02 not a property list", "已损坏（不是属性列表）"},
                          Case{noHostId, "不完整（缺少 HostID"}, Case{nulHostId, "不完整（缺少 HostID"}}) {
        SCOPED_TRACE(c.sentence);
        // usbmuxd keeps whatever it was given and hands it out again, as it does a record damaged on disk.
        ASSERT_EQ(usbmuxd_save_pair_record(udid.c_str(), c.record.data(), static_cast<uint32_t>(c.record.size())), 0);
        const std::vector<CheckResult> results = RunConnectionChecks();
        const CheckResult record = One(results, "配对记录 00008030…5F01");
        EXPECT_EQ(record.status, CheckStatus::Failure);
        EXPECT_TRUE(Has(record.sentence, c.sentence)) << record.sentence;
        EXPECT_EQ(record.fix, "sudo rm /var/lib/lockdown/" + udid + ".plist && sudo systemctl restart usbmuxd");
        EXPECT_EQ(One(results, "试连接 00008030…5F01").status, CheckStatus::Failure);
    }
}

TEST_F(BusAndDaemon, SilentPhonesCannotStretchTheRunPastItsWholeLimit)
{
    std::ifstream file(kelm::test::VirtualIphone::profilePath("modern-iphone.json"));
    std::stringstream text;
    text << file.rdbuf();
    const std::string profile = text.str();
    const std::string ownUdid = "00008030-0016AB2C3D4E5F01";
    ASSERT_NE(profile.find(ownUdid), std::string::npos);
    constexpr int kPhones = 5; // each alone would take its whole trial limit
    for (int i = 0; i < kPhones; ++i) {
        std::string variant = profile;
        variant.replace(variant.find(ownUdid), ownUdid.size(), "00008030-0016AB2C3D4E5E0" + std::to_string(i));
        const std::string udid = phone_.plug(phone_.writeProfile("silent" + std::to_string(i) + ".json", variant));
        ASSERT_FALSE(udid.empty()) << phone_.lastError();
        ASSERT_TRUE(phone_.send("error " + udid + " StartSession !silent").ok);
    }
    const std::vector<CheckResult> results = RunConnectionChecks();
    const std::vector<CheckResult> trials = Named(results, "试连接 ");
    ASSERT_EQ(trials.size(), static_cast<size_t>(kPhones)) << ConnectionReportText(results);
    for (const CheckResult &trial : trials)
        EXPECT_EQ(trial.status, CheckStatus::Warning) << trial.sentence;
    // The first phones used their own limits; the last found the run's time used up, and the run
    // still ended with the libraries.
    EXPECT_TRUE(Has(trials.front().sentence, "在 2.5 秒内没有得到结果")) << trials.front().sentence;
    EXPECT_TRUE(Has(trials.back().sentence, "10 秒已用完")) << trials.back().sentence;
    EXPECT_EQ(One(results, "设备库").status, CheckStatus::Pass);
    EXPECT_EQ(results.back().title, "libimobiledevice");
}

TEST_F(BusAndDaemon, APhoneOnlyUsbmuxdKnowsIsListedAsNotOnThisBus)
{
    const std::string udid = phone_.plug("modern-iphone.json");
    const std::vector<CheckResult> results = RunConnectionChecks();
    const CheckResult elsewhere = One(results, "usbmuxd: " + udid);
    EXPECT_EQ(elsewhere.status, CheckStatus::Pass);
    EXPECT_TRUE(Has(elsewhere.sentence, "不在本机 USB 总线上")) << elsewhere.sentence;
    EXPECT_EQ(One(results, "usbmuxd 服务").status, CheckStatus::Pass);
    EXPECT_TRUE(Has(One(results, "usbmuxd 服务").sentence, "当前报告 1 台设备")) << One(results, "usbmuxd 服务").sentence;
}

} // namespace
