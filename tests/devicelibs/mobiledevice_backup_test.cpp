// Backup and restore through libMobileDevice.so against the virtual iPhone's mobilebackup2: the
// folder layout other tools read, incremental backups over hard links, the passcode wait, and the
// faults that must leave the last complete backup whole (a phone that leaves, a cancel, a full disk,
// a damaged or newer backup, a wrong password).
#include "device_afc.h"
#include "device_backup.h"
#include "device_watcher.h"
#include "mobiledevice.h"
#include "virtual_iphone_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <future>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

using kelm::test::DeviceWatcher;
using kelm::test::VirtualIphone;

const std::string kPhone = "00008101-0016AB2C3D4EBA01";
const std::string kEncrypted = "00008101-0016AB2C3D4EBA02";
const std::string kOldPhone = "00008101-0016AB2C3D4EBA03";
// A sync lock held by another program is waited for 600 ms instead of 10 s. Set before any thread
// starts: libusbmuxd's threads read the environment, and a setenv meanwhile is a data race.
const bool kShortLockWait = ::setenv("KELM_BACKUP_LOCK_WAIT_MS", "600", 1) == 0;

// The progress function's view: it records every report and can act on one.
struct Watch {
    std::atomic<int> lastStage{-1};
    std::atomic<bool> sawPasscode{false};
    std::atomic<uint64_t> files{0};
    std::atomic<int> reports{0};
    std::function<int32_t(const kelm_backup_progress &)> act;
    static int32_t onProgress(const kelm_backup_progress *p, void *context)
    {
        auto *w = static_cast<Watch *>(context);
        w->lastStage = p->stage;
        w->files = p->files;
        ++w->reports;
        if (p->stage == KELM_BACKUP_STAGE_PASSCODE)
            w->sawPasscode = true;
        return w->act ? w->act(*p) : 0;
    }
};

// Waits (at most half a minute) for what a thread of the library finishes by itself.
bool eventually(const std::function<bool()> &done)
{
    for (int i = 0; i < 3000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

std::string readFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(vi.start().empty()) << vi.lastError();
        vi.exportAddress();
        ASSERT_EQ(watcher.start(), 0);
        root = fs::path(vi.tempDir()) / "Backups";
        fs::create_directories(root);
    }
    // Plugs the phone and opens a session on it, as the program does after an arrival: jobs start
    // their services in it.
    uint32_t plug(const std::string &profile)
    {
        EXPECT_FALSE(vi.plug(profile).empty()) << vi.lastError();
        const uint32_t h = watcher.nextArrival();
        EXPECT_EQ(AMDeviceConnect(h), 0);
        EXPECT_EQ(AMDeviceStartSession(h), 0);
        return h;
    }
    // A variant of a shipped profile with the "backup" member changed (JSON text of members).
    std::string variant(const std::string &shipped, const std::string &name, const std::string &backupMembers)
    {
        std::string text = readFile(VirtualIphone::profilePath(shipped));
        const std::size_t at = text.find("\"backup\": {");
        EXPECT_NE(at, std::string::npos);
        text.insert(at + 11, backupMembers + ",");
        return vi.writeProfile(name, text);
    }
    std::vector<std::string> control(const std::string &command)
    {
        VirtualIphone::Reply r = vi.send(command);
        EXPECT_TRUE(r.error.empty()) << command << ": " << r.error;
        return r.lines;
    }
    std::string phoneState(const std::string &udid, const std::string &key)
    {
        for (const std::string &line : control("backupstate " + udid))
            if (line.rfind(key + " ", 0) == 0)
                return line.substr(key.size() + 1);
        return {};
    }
    // A progress function that types the passcode on the phone once, as soon as the phone waits for it,
    // and then does what then does.
    std::function<int32_t(const kelm_backup_progress &)>
    passcodeTyper(const std::string &udid, std::function<int32_t(const kelm_backup_progress &)> then = nullptr)
    {
        auto typed = std::make_shared<bool>(false);
        return [this, udid, typed, then](const kelm_backup_progress &p) -> int32_t {
            if (p.stage == KELM_BACKUP_STAGE_PASSCODE && !*typed && phoneState(udid, "passcode") == "waiting") {
                control("passcode " + udid);
                *typed = true;
            }
            return then ? then(p) : 0;
        };
    }
    // A backup that types the passcode on the phone as soon as the phone waits for it.
    int32_t backup(uint32_t h, const std::string &udid, uint32_t flags, kelm_backup_result &result, Watch *watch = nullptr)
    {
        Watch own;
        Watch &w = watch ? *watch : own;
        auto act = w.act;
        w.act = passcodeTyper(udid, act);
        const int32_t r = kelm_device_backup(h, root.c_str(), flags, &Watch::onProgress, &w, &result);
        w.act = act;
        return r;
    }
    // A restore of the phone's own backup that types the passcode on the phone when it waits for it.
    int32_t restore(uint32_t h, const std::string &udid, uint32_t flags, kelm_backup_result &result)
    {
        Watch watch;
        watch.act = passcodeTyper(udid);
        return kelm_device_restore(h, root.c_str(), nullptr, nullptr, flags, &Watch::onProgress, &watch, &result);
    }
    std::string folder(const std::string &udid) const { return (root / udid).string(); }

    VirtualIphone vi;
    DeviceWatcher watcher;
    fs::path root;
};

TEST_F(BackupTest, FullThenIncrementalBackupHaveTheLayoutOtherToolsReadAndShareUnchangedFiles)
{
    const uint32_t h = plug("backup-iphone.json");
    kelm_backup_result result{};
    Watch watch;
    ASSERT_EQ(backup(h, kPhone, 0, result, &watch), 0) << result.phoneMessage;
    EXPECT_TRUE(watch.sawPasscode) << "a current phone asks for its passcode first";
    const fs::path b = folder(kPhone);
    for (const char *name : {"Info.plist", "Status.plist", "Manifest.plist", "Manifest.db"})
        EXPECT_TRUE(fs::is_regular_file(b / name)) << name;
    kelm_backup_info info{};
    ASSERT_EQ(kelm_backup_read_info(b.c_str(), &info), 0);
    EXPECT_TRUE(info.complete);
    EXPECT_FALSE(info.encrypted);
    EXPECT_FALSE(info.damaged);
    EXPECT_STREQ(info.productVersion, "18.4.1");
    EXPECT_STREQ(info.productType, "iPhone12,1");
    EXPECT_GT(info.size, 1500000u);
    char problem[256] = "";
    EXPECT_EQ(kelm_backup_check(b.c_str(), problem, sizeof problem), 0) << problem;
    // 8 files of the phone, and the phone's Status.plist (twice), Manifest.db and Manifest.plist.
    EXPECT_EQ(result.files, 8u + 4u);

    // One file changes on the phone: the next backup brings only it, the others stay the same inode.
    const fs::path sms = b / "3d" / "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
    struct stat before {};
    ASSERT_EQ(::stat(sms.c_str(), &before), 0);
    control("backupchange " + kPhone + " 1");
    ASSERT_EQ(backup(h, kPhone, 0, result), 0) << result.phoneMessage;
    // The changed file and the four of the phone, and Status.plist and Manifest.db sent back to the
    // phone so it knows what this computer has.
    EXPECT_EQ(result.files, 1u + 4u + 2u);
    EXPECT_EQ(phoneState(kPhone, "backup"), "incremental 1 files");
    EXPECT_EQ(kelm_backup_check(b.c_str(), problem, sizeof problem), 0) << problem;
    EXPECT_FALSE(fs::exists(root / ".kelm-incoming" / kPhone)) << "the previous backup left the working name";
    // The previous backup is removed on a thread of its own once the new one is in place.
    EXPECT_TRUE(eventually([&] { return !fs::exists(root / ".kelm-incoming" / (kPhone + ".previous")); }));
    std::size_t linked = 0;
    for (const auto &e : fs::recursive_directory_iterator(b))
        if (e.is_regular_file() && e.path().parent_path() != b && e.hard_link_count() == 1)
            ++linked;
    EXPECT_EQ(linked, 8u) << "the working folder's links end with the previous backup";
}

// The position of the first request that contains part, from position from on; npos when none.
std::size_t requestAt(const std::vector<std::string> &requests, const std::string &part, std::size_t from = 0)
{
    for (std::size_t i = from; i < requests.size(); ++i)
        if (requests[i].find(part) != std::string::npos)
            return i;
    return std::string::npos;
}

// A session on the phone's media area, as another program holding the sync lock has it.
struct MediaArea {
    KelmAfcConnectionRef afc = nullptr;
    explicit MediaArea(uint32_t h)
    {
        EXPECT_EQ(AMDeviceConnect(h), 0);
        EXPECT_EQ(AMDeviceStartSession(h), 0);
        EXPECT_EQ(kelm_device_afc_open(h, &afc), 0);
    }
    ~MediaArea() { kelm_device_afc_close(afc); }
    std::string read(const char *path)
    {
        uint64_t file = 0;
        if (kelm_device_afc_file_open(afc, path, kKelmAfcRead, &file) != 0)
            return "(missing)";
        std::string text(1 << 16, '\0');
        uint64_t got = 0;
        kelm_device_afc_file_read(afc, file, text.data(), text.size(), &got);
        kelm_device_afc_file_close(afc, file);
        text.resize(got);
        return text;
    }
};

TEST_F(BackupTest, TheSyncLockAndNotificationsBracketABackupAndALockHeldElsewhereRefusesOne)
{
    const uint32_t h = plug("backup-iphone.json");
    kelm_backup_result result{};
    const std::size_t sessionAt = requestAt(vi.requests(kPhone), "StartSession");
    ASSERT_NE(sessionAt, std::string::npos);
    ASSERT_EQ(backup(h, kPhone, 0, result), 0) << result.phoneMessage;
    const std::vector<std::string> done = vi.requests(kPhone);
    // The services are started in the device's session: the backup opens no session of its own.
    EXPECT_EQ(requestAt(done, "StartSession", sessionAt + 1), std::string::npos) << testing::PrintToString(done);
    const std::size_t willStart = requestAt(done, "PostNotification com.apple.itunes-mobdev.syncWillStart");
    const std::size_t didStart = requestAt(done, "PostNotification com.apple.itunes-mobdev.syncDidStart", willStart);
    const std::size_t request = requestAt(done, "mobilebackup2 Backup", didStart);
    const std::size_t finished = requestAt(done, "PostNotification com.apple.itunes-mobdev.syncDidFinish", request);
    EXPECT_NE(finished, std::string::npos) << testing::PrintToString(done);

    // Another program holds the phone's sync lock: the backup is refused as busy, the phone never gets
    // the request, the sync is still ended, and the complete backup stays as it was.
    const std::string manifest = readFile(fs::path(folder(kPhone)) / "Manifest.db");
    MediaArea other(h);
    uint64_t lockFile = 0;
    ASSERT_EQ(kelm_device_afc_file_open(other.afc, "/com.apple.itunes.lock_sync", kKelmAfcReadWrite, &lockFile), 0);
    ASSERT_EQ(kelm_device_afc_file_lock(other.afc, lockFile, 2 | 4), 0);
    ASSERT_TRUE(kShortLockWait);
    const std::size_t before = vi.requests(kPhone).size();
    EXPECT_EQ(kelm_device_backup(h, root.c_str(), 0, nullptr, nullptr, &result), kAMDBusyError);
    const std::vector<std::string> refused = vi.requests(kPhone);
    EXPECT_EQ(requestAt(refused, "mobilebackup2 Backup", before), std::string::npos);
    EXPECT_NE(requestAt(refused, "syncDidFinish", requestAt(refused, "syncLockRequest", before)), std::string::npos)
        << testing::PrintToString(refused);
    EXPECT_TRUE(readFile(fs::path(folder(kPhone)) / "Manifest.db") == manifest);
    EXPECT_FALSE(fs::exists(root / ".kelm-incoming" / kPhone)) << "no attempt to list as failed";

    // Released, the lock is the backup's again.
    ASSERT_EQ(kelm_device_afc_file_lock(other.afc, lockFile, 8 | 4), 0);
    EXPECT_EQ(backup(h, kPhone, 0, result), 0) << result.phoneMessage;
}

TEST_F(BackupTest, InfoPlistListsThePhonesAppsAndARestoreHandsThemBack)
{
    const uint32_t h = plug("backup-iphone.json");
    kelm_backup_result result{};
    ASSERT_EQ(backup(h, kPhone, 0, result), 0) << result.phoneMessage;
    const std::string info = readFile(fs::path(folder(kPhone)) / "Info.plist");
    const std::size_t installed = info.find("<key>Installed Applications</key>");
    const std::size_t applications = info.find("<key>Applications</key>");
    ASSERT_NE(installed, std::string::npos) << info;
    ASSERT_NE(applications, std::string::npos) << info;
    // The user apps by bundle id; the store's data only of the app that has it; no system app.
    const std::string installedList = info.substr(installed, info.find("</array>", installed) - installed);
    EXPECT_NE(installedList.find("<string>com.tencent.xin</string>"), std::string::npos) << installedList;
    EXPECT_NE(installedList.find("<string>com.example.sideloaded</string>"), std::string::npos) << installedList;
    EXPECT_EQ(info.find("com.apple.mobilesafari"), std::string::npos);
    const std::string applicationsDict = info.substr(applications);
    EXPECT_NE(applicationsDict.find("<key>com.tencent.xin</key>"), std::string::npos) << info;
    EXPECT_NE(info.find("sinf-of-com.tencent.xin"), std::string::npos);
    EXPECT_NE(info.find("metadata-of-com.tencent.xin"), std::string::npos);
    EXPECT_EQ(info.find("<key>com.example.sideloaded</key>"), std::string::npos);

    ASSERT_EQ(restore(h, kPhone, KELM_RESTORE_NO_REBOOT, result), 0) << result.phoneMessage;
    MediaArea media(h);
    const std::string handed = media.read("/iTunesRestore/RestoreApplications.plist");
    EXPECT_NE(handed.find("<key>com.tencent.xin</key>"), std::string::npos) << handed;
    EXPECT_NE(handed.find("sinf-of-com.tencent.xin"), std::string::npos) << handed;
    EXPECT_EQ(handed.find("sideloaded"), std::string::npos) << handed;
}

TEST_F(BackupTest, EncryptionIsTurnedOnAndOffByThePhoneWhichJudgesThePassword)
{
    const uint32_t h = plug(variant("backup-iphone.json", "no-passcode.json", "\"passcode\": false"));
    kelm_backup_result result{};
    EXPECT_EQ(kelm_backup_change_password(h, root.c_str(), nullptr, nullptr, nullptr, nullptr, &result),
              kAMDInvalidArgumentError);
    // Off already: the phone refuses to turn it off.
    EXPECT_EQ(kelm_backup_change_password(h, root.c_str(), "secret", nullptr, nullptr, nullptr, &result),
              kAMDUndefinedError);
    EXPECT_EQ(result.phoneErrorCode, 22);

    ASSERT_EQ(kelm_backup_change_password(h, root.c_str(), nullptr, "密码 1", nullptr, nullptr, &result), 0)
        << result.phoneMessage;
    ASSERT_EQ(kelm_device_backup(h, root.c_str(), 0, nullptr, nullptr, &result), 0) << result.phoneMessage;
    kelm_backup_info info{};
    ASSERT_EQ(kelm_backup_read_info(folder(kPhone).c_str(), &info), 0);
    EXPECT_TRUE(info.encrypted) << "the next backup is encrypted";

    // A wrong password changes nothing; the right one turns it off.
    EXPECT_EQ(kelm_backup_change_password(h, root.c_str(), "密码 2", nullptr, nullptr, nullptr, &result),
              kAMDPasswordRequiredError);
    EXPECT_EQ(result.phoneErrorCode, 207);
    ASSERT_EQ(kelm_device_backup(h, root.c_str(), 0, nullptr, nullptr, &result), 0) << result.phoneMessage;
    ASSERT_EQ(kelm_backup_read_info(folder(kPhone).c_str(), &info), 0);
    EXPECT_TRUE(info.encrypted);
    ASSERT_EQ(kelm_backup_change_password(h, root.c_str(), "密码 1", nullptr, nullptr, nullptr, &result), 0)
        << result.phoneMessage;
    ASSERT_EQ(kelm_device_backup(h, root.c_str(), KELM_BACKUP_FULL, nullptr, nullptr, &result), 0) << result.phoneMessage;
    ASSERT_EQ(kelm_backup_read_info(folder(kPhone).c_str(), &info), 0);
    EXPECT_FALSE(info.encrypted);
}

TEST_F(BackupTest, PasscodeNeverEnteredGivesTheDeviceLockedErrorAndKeepsTheCompleteBackup)
{
    const uint32_t h = plug(variant("backup-iphone.json", "short-wait.json", "\"passcodeLimitMs\": 300"));
    kelm_backup_result result{};
    ASSERT_EQ(backup(h, kPhone, 0, result), 0);
    const std::string manifest = readFile(fs::path(folder(kPhone)) / "Manifest.db");

    Watch watch; // nobody types the passcode this time
    EXPECT_EQ(kelm_device_backup(h, root.c_str(), 0, &Watch::onProgress, &watch, &result), kAMDPasswordProtectedError);
    EXPECT_EQ(result.phoneErrorCode, 208);
    EXPECT_TRUE(watch.sawPasscode);
    char problem[256] = "";
    EXPECT_EQ(kelm_backup_check(folder(kPhone).c_str(), problem, sizeof problem), 0) << problem;
    EXPECT_TRUE(readFile(fs::path(folder(kPhone)) / "Manifest.db") == manifest);
}

// A phone that leaves, a cancel and a disk that fills up, each in the middle of the files: the
// complete backup stays whole and the working folder is never taken for a complete one.
TEST_F(BackupTest, InterruptedBackupsLeaveTheCompleteBackupWhole)
{
    const uint32_t h = plug("backup-iphone.json");
    kelm_backup_result result{};
    ASSERT_EQ(backup(h, kPhone, KELM_BACKUP_FULL, result), 0);
    const std::string manifest = readFile(fs::path(folder(kPhone)) / "Manifest.db");
    auto completeBackupIsWhole = [&] {
        char problem[256] = "";
        EXPECT_EQ(kelm_backup_check(folder(kPhone).c_str(), problem, sizeof problem), 0) << problem;
        EXPECT_TRUE(readFile(fs::path(folder(kPhone)) / "Manifest.db") == manifest);
        kelm_backup_info work{};
        kelm_backup_read_info((root / ".kelm-incoming" / kPhone).c_str(), &work);
        EXPECT_FALSE(work.complete);
    };

    // Cancelled after two files, while the phone pauses before its third.
    control("delay " + kPhone + " BackupFile:3 60000");
    Watch cancel;
    cancel.act = [](const kelm_backup_progress &p) { return p.files >= 2 ? 1 : 0; };
    EXPECT_EQ(backup(h, kPhone, KELM_BACKUP_FULL, result, &cancel), kAMDUndefinedError);
    EXPECT_EQ(result.cancelled, 1);
    completeBackupIsWhole();
    // The phone notices that the computer hung up before it takes the next request.
    for (int i = 0; i < 1000 && phoneState(kPhone, "busy") != "no"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // The phone leaves at the same point.
    Watch leave;
    bool left = false;
    leave.act = [&](const kelm_backup_progress &p) {
        if (p.files >= 2 && !left)
            left = vi.unplug(kPhone);
        return 0;
    };
    EXPECT_EQ(backup(h, kPhone, KELM_BACKUP_FULL, result, &leave), kAMDDeviceDisconnectedError);
    completeBackupIsWhole();
}

TEST_F(BackupTest, ASecondBackupOfTheSamePhoneIsRefusedWhileOneRuns)
{
    const uint32_t h = plug("backup-iphone.json");
    control("delay " + kPhone + " BackupFile:2 60000");
    std::atomic<bool> firstIsSending{false};
    std::atomic<bool> stop{false};
    Watch first;
    first.act = [&](const kelm_backup_progress &p) -> int32_t {
        if (p.files >= 1)
            firstIsSending = true;
        return stop ? 1 : 0;
    };
    kelm_backup_result r1{};
    auto running = std::async(std::launch::async, [&] { return backup(h, kPhone, 0, r1, &first); });
    while (!firstIsSending)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kelm_backup_result r2{};
    EXPECT_EQ(kelm_device_backup(h, root.c_str(), 0, nullptr, nullptr, &r2), kAMDBusyError);
    stop = true;
    EXPECT_EQ(running.get(), kAMDUndefinedError);
}

TEST_F(BackupTest, RestoreGivesThePhoneBackExactlyWhatItBackedUpAndThePhoneRestarts)
{
    const uint32_t h = plug("backup-iphone.json");
    kelm_backup_result result{};
    ASSERT_EQ(backup(h, kPhone, 0, result), 0);
    control("backupchange " + kPhone + " 3"); // the phone's files differ from the backup now

    ASSERT_EQ(restore(h, kPhone, 0, result), 0)
        << result.phoneMessage;
    EXPECT_EQ(result.files, 4u + 8u);
    EXPECT_EQ(watcher.nextDeparture(), h);
    EXPECT_NE(watcher.nextArrival(), 0u) << "the phone comes back after its restart";
    EXPECT_EQ(phoneState(kPhone, "restore"), "exact 8 files");
}

// A phone given another phone's backup (of an older system) holds that phone's files afterwards: its
// next backup holds exactly those (the files it no longer has leave the folder and Manifest.db), and
// a restore of that backup gives them back exactly.
TEST_F(BackupTest, AfterAnotherPhonesBackupIsRestoredTheNextBackupHoldsExactlyItsFiles)
{
    const uint32_t h = plug("backup-iphone.json");
    const uint32_t old = plug("backup-old-iphone.json");
    kelm_backup_result result{};
    ASSERT_EQ(backup(h, kPhone, 0, result), 0) << result.phoneMessage;
    ASSERT_EQ(kelm_device_backup(old, root.c_str(), 0, nullptr, nullptr, &result), 0) << result.phoneMessage;
    Watch watch;
    watch.act = passcodeTyper(kPhone);
    ASSERT_EQ(kelm_device_restore(h, root.c_str(), kOldPhone.c_str(), nullptr, KELM_RESTORE_NO_REBOOT, &Watch::onProgress,
                                  &watch, &result),
              0)
        << result.phoneMessage;
    EXPECT_EQ(phoneState(kPhone, "files"), "2");

    ASSERT_EQ(backup(h, kPhone, 0, result), 0) << result.phoneMessage;
    EXPECT_EQ(phoneState(kPhone, "backup"), "incremental 2 files");
    char problem[256] = "";
    EXPECT_EQ(kelm_backup_check(folder(kPhone).c_str(), problem, sizeof problem), 0) << problem;
    std::size_t hashed = 0;
    for (const auto &entry : fs::recursive_directory_iterator(folder(kPhone)))
        hashed += entry.is_regular_file() && entry.path().parent_path().filename().string().size() == 2 ? 1 : 0;
    EXPECT_EQ(hashed, 2u);
    ASSERT_EQ(restore(h, kPhone, KELM_RESTORE_NO_REBOOT, result), 0) << result.phoneMessage;
    EXPECT_EQ(phoneState(kPhone, "restore"), "exact 2 files");
}

TEST_F(BackupTest, APhoneThatLeavesMidRestoreKeepsItsFilesAndTheBackupStaysWhole)
{
    const uint32_t h = plug(variant("backup-iphone.json", "leaving.json", "\"passcode\": false"));
    kelm_backup_result result{};
    ASSERT_EQ(kelm_device_backup(h, root.c_str(), 0, nullptr, nullptr, &result), 0) << result.phoneMessage;
    control("delay " + kPhone + " RestoreFile:4 60000"); // the phone pauses after its first batch of 3 files
    Watch leave;
    bool left = false;
    leave.act = [&](const kelm_backup_progress &p) {
        if (p.files >= 4 + 3 && !left)
            left = vi.unplug(kPhone);
        return 0;
    };
    EXPECT_EQ(kelm_device_restore(h, root.c_str(), nullptr, nullptr, 0, &Watch::onProgress, &leave, &result),
              kAMDDeviceDisconnectedError);
    EXPECT_TRUE(left) << testing::PrintToString(vi.requests(kPhone));
    char problem[256] = "";
    EXPECT_EQ(kelm_backup_check(folder(kPhone).c_str(), problem, sizeof problem), 0) << problem;
    ASSERT_FALSE(vi.plug(variant("backup-iphone.json", "back.json", "\"passcode\": false")).empty());
    EXPECT_EQ(phoneState(kPhone, "restore"), "none") << "nothing of a restore cut short reaches the phone's files";
}

TEST_F(BackupTest, DamagedOrNewerBackupsAreRefusedBeforeAnythingIsSent)
{
    const uint32_t h = plug("backup-iphone.json");
    const uint32_t old = plug("backup-old-iphone.json");
    kelm_backup_result result{};
    ASSERT_EQ(backup(h, kPhone, 0, result), 0);
    const fs::path b = folder(kPhone);

    // A backup of iOS 18.4.1 onto a phone of iOS 16.7.10.
    vi.send("clear " + kOldPhone);
    EXPECT_EQ(kelm_device_restore(old, root.c_str(), kPhone.c_str(), nullptr, KELM_RESTORE_NO_REBOOT, nullptr, nullptr,
                                  &result),
              kAMDDeviceOSVersionTooLow);
    for (const std::string &r : vi.requests(kOldPhone))
        EXPECT_EQ(r.find("mobilebackup2 Restore"), std::string::npos) << r;

    struct Damage {
        const char *what;
        std::function<void()> apply;
        std::function<void()> undo;
    };
    const fs::path sms = b / "3d" / "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
    const std::string smsBytes = readFile(sms);
    const std::string manifestBytes = readFile(b / "Manifest.plist");
    const Damage damages[] = {
        {"missing Manifest.plist", [&] { fs::remove(b / "Manifest.plist"); },
         [&] { std::ofstream(b / "Manifest.plist", std::ios::binary) << manifestBytes; }},
        {"truncated file", [&] { fs::resize_file(sms, smsBytes.size() / 2); },
         [&] { std::ofstream(sms, std::ios::binary | std::ios::trunc) << smsBytes; }},
        {"missing file", [&] { fs::remove(sms); }, [&] { std::ofstream(sms, std::ios::binary) << smsBytes; }},
    };
    for (const Damage &d : damages) {
        d.apply();
        vi.send("clear " + kPhone);
        EXPECT_EQ(kelm_device_restore(h, root.c_str(), nullptr, nullptr, 0, nullptr, nullptr, &result), kAMDNotFoundError)
            << d.what;
        EXPECT_TRUE(vi.requests(kPhone).empty()) << d.what << ": nothing reaches the phone";
        d.undo();
    }
    char problem[256] = "";
    EXPECT_EQ(kelm_backup_check(b.c_str(), problem, sizeof problem), 0) << problem;
}

TEST_F(BackupTest, EncryptedRestoreTakesOnlyTheRightPasswordAndAWrongOneChangesNothing)
{
    const uint32_t h = plug("backup-encrypted-iphone.json");
    kelm_backup_result result{};
    ASSERT_EQ(kelm_device_backup(h, root.c_str(), 0, nullptr, nullptr, &result), 0) << result.phoneMessage;
    kelm_backup_info info{};
    ASSERT_EQ(kelm_backup_read_info(folder(kEncrypted).c_str(), &info), 0);
    EXPECT_TRUE(info.encrypted);

    vi.send("clear " + kEncrypted);
    EXPECT_EQ(kelm_device_restore(h, root.c_str(), nullptr, nullptr, 0, nullptr, nullptr, &result),
              kAMDPasswordRequiredError);
    EXPECT_TRUE(vi.requests(kEncrypted).empty());
    EXPECT_EQ(kelm_device_restore(h, root.c_str(), nullptr, "wrong", KELM_RESTORE_NO_REBOOT, nullptr, nullptr, &result),
              kAMDPasswordRequiredError);
    EXPECT_EQ(result.phoneErrorCode, 207);
    EXPECT_EQ(phoneState(kEncrypted, "restore"), "refused 207");
    EXPECT_EQ(kelm_device_restore(h, root.c_str(), nullptr, "kelm-secret", KELM_RESTORE_NO_REBOOT, nullptr, nullptr,
                                  &result),
              0)
        << result.phoneMessage;
    EXPECT_EQ(phoneState(kEncrypted, "restore"), "exact 4 files");
}

TEST_F(BackupTest, ADiskThatFillsUpMidBackupIsReportedAndKeepsTheCompleteBackup)
{
    // A small file system of its own, in a mount namespace of this test process.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace here";
    const uint32_t h = plug("backup-iphone.json");
    kelm_backup_result result{};
    ASSERT_EQ(backup(h, kPhone, 0, result), 0);
    const fs::path small = fs::path(vi.tempDir()) / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs";
    fs::copy(folder(kPhone), small / kPhone, fs::copy_options::recursive);
    const std::string manifest = readFile(small / kPhone / "Manifest.db");
    root = small;
    control("delay " + kPhone + " BackupFile:3 1000"); // the phone pauses, so the job reports two files
    // The disk has room when the phone asks, and fills up (another program) after two files.
    Watch fill;
    bool filled = false;
    fill.act = [&](const kelm_backup_progress &p) -> int32_t {
        if (p.files >= 2 && !filled) {
            filled = true;
            std::ofstream filler(small / "filler", std::ios::binary);
            const std::string block(16 * 1024, 'x');
            while (fs::space(small).available > 64 * 1024 && filler.write(block.data(), block.size()))
                filler.flush();
        }
        return 0;
    };
    EXPECT_EQ(backup(h, kPhone, KELM_BACKUP_FULL, result, &fill), kAMDNoSpaceError);
    EXPECT_TRUE(filled);
    EXPECT_EQ(result.hostErrno, ENOSPC);
    char problem[256] = "";
    EXPECT_EQ(kelm_backup_check((small / kPhone).c_str(), problem, sizeof problem), 0) << problem;
    EXPECT_TRUE(readFile(small / kPhone / "Manifest.db") == manifest);
    ::umount2(small.c_str(), MNT_DETACH);
}

} // namespace

namespace {

// Debian's idevicebackup2 and this library read each other's backups: the folder layout is the same.
TEST_F(BackupTest, DebianToolAndLibraryRestoreEachOthersBackups)
{
    const uint32_t h = plug(variant("backup-iphone.json", "no-passcode.json", "\"passcode\": false"));
    const std::string theirs = (fs::path(vi.tempDir()) / "theirs").string();
    fs::create_directories(theirs);
    const std::string tool = "idevicebackup2 -u " + kPhone + " ";
    ASSERT_EQ(std::system((tool + "backup --full '" + theirs + "' > /dev/null 2>&1").c_str()), 0);
    char problem[256] = "";
    EXPECT_EQ(kelm_backup_check((fs::path(theirs) / kPhone).c_str(), problem, sizeof problem), 0) << problem;
    kelm_backup_result result{};
    ASSERT_EQ(kelm_device_restore(h, theirs.c_str(), nullptr, nullptr, KELM_RESTORE_NO_REBOOT, nullptr, nullptr, &result), 0)
        << result.phoneMessage;
    EXPECT_EQ(phoneState(kPhone, "restore"), "exact 8 files");

    ASSERT_EQ(kelm_device_backup(h, root.c_str(), 0, nullptr, nullptr, &result), 0) << result.phoneMessage;
    // With the app list of our Info.plist, handed to the phone as RestoreApplications.plist.
    ASSERT_EQ(std::system((tool + "restore --no-reboot '" + root.string() + "' > /dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(phoneState(kPhone, "restore"), "exact 8 files");

    // Backup encryption: each turns off what the other turned on, with the same password.
    ASSERT_EQ(std::system((tool + "encryption on geheim '" + root.string() + "' > /dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(kelm_backup_change_password(h, root.c_str(), "geheim", nullptr, nullptr, nullptr, &result), 0)
        << result.phoneMessage;
    ASSERT_EQ(kelm_backup_change_password(h, root.c_str(), nullptr, "geheim", nullptr, nullptr, &result), 0)
        << result.phoneMessage;
    EXPECT_EQ(std::system((tool + "encryption off geheim '" + root.string() + "' > /dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(kelm_backup_change_password(h, root.c_str(), "geheim", nullptr, nullptr, nullptr, &result),
              kAMDUndefinedError)
        << "off already";
}

} // namespace
