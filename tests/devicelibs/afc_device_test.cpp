// The AFC and house_arrest functions of libMobileDevice.so end to end against the virtual iPhone:
// every operation on the media area, an app's documents, the phone's refusals (refused folders, no
// space left, missing files), a device that leaves or goes silent, and Debian's libimobiledevice
// AFC client on the same service. Each test expects a process of its own (as ctest runs them).
#include "device_afc.h"
#include "device_watcher.h"
#include "mobiledevice.h"
#include "virtual_iphone_fixture.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <future>
#include <string>
#include <vector>

namespace {

using kelm::test::DeviceWatcher;
using kelm::test::VirtualIphone;

std::vector<std::string> namesOf(char *block, uint32_t count)
{
    std::vector<std::string> names;
    const char *at = block;
    for (uint32_t i = 0; i < count; ++i) {
        names.emplace_back(at);
        at += names.back().size() + 1;
    }
    kelm_device_afc_free(block);
    return names;
}

class AfcTest : public ::testing::Test {
protected:
    // Starts the server with the files profile (or a variant) plugged and opens a session on it.
    uint32_t startWithSession(const std::string &profile = "files-iphone.json")
    {
        EXPECT_FALSE(vi.start().empty()) << vi.lastError();
        vi.exportAddress();
        EXPECT_EQ(watcher.start(), 0);
        udid = vi.plug(profile);
        EXPECT_FALSE(udid.empty()) << vi.lastError();
        const uint32_t h = watcher.nextArrival();
        EXPECT_EQ(AMDeviceConnect(h), 0);
        EXPECT_EQ(AMDeviceStartSession(h), 0);
        return h;
    }
    KelmAfcConnectionRef open(uint32_t h)
    {
        KelmAfcConnectionRef afc = nullptr;
        EXPECT_EQ(kelm_device_afc_open(h, &afc), 0);
        return afc;
    }
    std::vector<std::string> list(KelmAfcConnectionRef afc, const char *path, int32_t *result = nullptr)
    {
        char *names = nullptr;
        uint32_t count = 0;
        const int32_t r = kelm_device_afc_read_directory(afc, path, &names, &count);
        if (result)
            *result = r;
        else
            EXPECT_EQ(r, 0) << path;
        return namesOf(names, count);
    }
    std::string readWhole(KelmAfcConnectionRef afc, const char *path)
    {
        uint64_t file = 0;
        EXPECT_EQ(kelm_device_afc_file_open(afc, path, kKelmAfcRead, &file), 0) << path;
        std::string all;
        std::vector<char> buffer(3 * 1024 * 1024 + 17); // not a multiple of any block size
        for (;;) {
            uint64_t got = 0;
            EXPECT_EQ(kelm_device_afc_file_read(afc, file, buffer.data(), buffer.size(), &got), 0);
            if (got == 0)
                break;
            all.append(buffer.data(), got);
        }
        EXPECT_EQ(kelm_device_afc_file_close(afc, file), 0);
        return all;
    }
    void writeWhole(KelmAfcConnectionRef afc, const char *path, const std::string &bytes, int32_t expected = 0)
    {
        uint64_t file = 0;
        ASSERT_EQ(kelm_device_afc_file_open(afc, path, kKelmAfcWriteNew, &file), 0) << path;
        EXPECT_EQ(kelm_device_afc_file_write(afc, file, bytes.data(), bytes.size()), expected);
        EXPECT_EQ(kelm_device_afc_file_close(afc, file), 0);
    }

    VirtualIphone vi;
    DeviceWatcher watcher;
    std::string udid;
};

TEST_F(AfcTest, MediaAreaIsListedAndStatedAsAPhoneGivesIt)
{
    const uint32_t h = startWithSession();
    KelmAfcConnectionRef afc = open(h);
    ASSERT_NE(afc, nullptr);

    // "." and ".." are on the wire but not in our lists.
    EXPECT_EQ(list(afc, "/"), (std::vector<std::string>{"Books", "DCIM", "Downloads", "PhotoData", "PublicStaging",
                                                        "private"}));
    EXPECT_EQ(list(afc, "/DCIM"), (std::vector<std::string>{"100APPLE", "101APPLE"}));
    EXPECT_EQ(list(afc, "Downloads"), (std::vector<std::string>{"latest", "说明.txt"}));

    struct Case {
        const char *path;
        int32_t result;
        int32_t type;
        uint64_t size;
        const char *linkTarget;
    };
    const std::vector<Case> cases = {
        {"/Downloads/说明.txt", 0, kKelmAfcFile, 43, ""},
        {"/Downloads/latest", 0, kKelmAfcLink, 0, "说明.txt"}, // a link is shown, not followed
        {"/DCIM", 0, kKelmAfcDirectory, 0, ""},
        {"/private", 0, kKelmAfcDirectory, 0, ""},               // a refused folder still has info
        {"/private/var", kKelmAfcPermissionDenied, 0, 0, ""},   // but nothing inside it
        {"/PhotoData/Sync/x", kKelmAfcPermissionDenied, 0, 0, ""},
        {"/Downloads/none.txt", kKelmAfcNotFound, 0, 0, ""},
        {"/../../etc/passwd", kKelmAfcNotFound, 0, 0, ""}, // ".." stops at the top of the media area
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        KelmAfcFileInfo info;
        ASSERT_EQ(kelm_device_afc_get_file_info(afc, c.path, &info), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(info.type, c.type);
        if (c.type == kKelmAfcFile) {
            EXPECT_EQ(info.size, c.size);
        }
        EXPECT_STREQ(info.linkTarget, c.linkTarget);
        EXPECT_GT(info.modifiedNs, 1'000'000'000'000'000'000LL); // nanoseconds, not seconds
        EXPECT_GT(info.createdNs, 1'000'000'000'000'000'000LL);
        EXPECT_GE(info.links, 1u);
    }

    int32_t refused = 0;
    EXPECT_TRUE(list(afc, "/private", &refused).empty());
    EXPECT_EQ(refused, kKelmAfcPermissionDenied);
    EXPECT_TRUE(list(afc, "/nothing", &refused).empty());
    EXPECT_EQ(refused, kKelmAfcNotFound);

    KelmAfcDeviceInfo device;
    ASSERT_EQ(kelm_device_afc_get_device_info(afc, &device), 0);
    EXPECT_STREQ(device.model, "iPhone13,2");
    EXPECT_EQ(device.totalBytes, 63978983424ull);
    EXPECT_EQ(device.freeBytes, 22145724416ull);
    EXPECT_EQ(device.blockSize, 4096u);

    EXPECT_EQ(readWhole(afc, "/Downloads/说明.txt"), "这是手机下载文件夹里的说明。\n");
    kelm_device_afc_close(afc);
}

TEST_F(AfcTest, FilesAreWrittenReadRenamedAndRemoved)
{
    const uint32_t h = startWithSession();
    KelmAfcConnectionRef afc = open(h);
    ASSERT_NE(afc, nullptr);

    // Larger than a read block and a write packet, with a pattern that shows a misplaced block.
    std::string big(9 * 1024 * 1024 + 333, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919) >> 11);
    writeWhole(afc, "PublicStaging/app.ipa", big);
    EXPECT_EQ(readWhole(afc, "PublicStaging/app.ipa"), big);
    KelmAfcFileInfo info;
    ASSERT_EQ(kelm_device_afc_get_file_info(afc, "PublicStaging/app.ipa", &info), 0);
    EXPECT_EQ(info.size, big.size());

    // Position, seek, size and lock on one handle.
    uint64_t file = 0;
    ASSERT_EQ(kelm_device_afc_file_open(afc, "PublicStaging/app.ipa", kKelmAfcReadWrite, &file), 0);
    EXPECT_EQ(kelm_device_afc_file_lock(afc, file, 2 | 4), 0); // exclusive, as idevicebackup2 takes it
    EXPECT_EQ(kelm_device_afc_file_seek(afc, file, -10, 2), 0);
    uint64_t at = 0;
    EXPECT_EQ(kelm_device_afc_file_tell(afc, file, &at), 0);
    EXPECT_EQ(at, big.size() - 10);
    char tail[32];
    uint64_t got = 0;
    EXPECT_EQ(kelm_device_afc_file_read(afc, file, tail, sizeof tail, &got), 0);
    EXPECT_EQ(std::string(tail, got), big.substr(big.size() - 10));
    EXPECT_EQ(kelm_device_afc_file_set_size(afc, file, 5), 0);
    EXPECT_EQ(kelm_device_afc_file_lock(afc, file, 8 | 4), 0);
    EXPECT_EQ(kelm_device_afc_file_close(afc, file), 0);
    EXPECT_EQ(readWhole(afc, "PublicStaging/app.ipa"), big.substr(0, 5));

    // Folders: made with their parents; a folder with contents is refused by RemovePath and taken
    // by RemovePathAndContents.
    EXPECT_EQ(kelm_device_afc_make_directory(afc, "Downloads/新建/内层"), 0);
    writeWhole(afc, "Downloads/新建/内层/a.txt", "a");
    EXPECT_EQ(kelm_device_afc_rename_path(afc, "Downloads/新建/内层/a.txt", "Downloads/新建/b.txt"), 0);
    EXPECT_EQ(list(afc, "Downloads/新建"), (std::vector<std::string>{"b.txt", "内层"}));
    EXPECT_EQ(kelm_device_afc_remove_path(afc, "Downloads/新建"), kKelmAfcUnknownError);
    EXPECT_EQ(kelm_device_afc_remove_path(afc, "Downloads/新建/b.txt"), 0);
    EXPECT_EQ(kelm_device_afc_remove_path_and_contents(afc, "Downloads/新建"), 0);
    EXPECT_EQ(list(afc, "Downloads"), (std::vector<std::string>{"latest", "说明.txt"}));

    // Refusals come back as the phone's status, never as success.
    uint64_t none = 0;
    EXPECT_EQ(kelm_device_afc_file_open(afc, "Downloads/none.txt", kKelmAfcRead, &none), kKelmAfcNotFound);
    EXPECT_EQ(kelm_device_afc_file_open(afc, "DCIM", kKelmAfcRead, &none), kKelmAfcIsDirectory);
    EXPECT_EQ(kelm_device_afc_file_open(afc, "private/secret", kKelmAfcWriteNew, &none), kKelmAfcPermissionDenied);
    EXPECT_EQ(kelm_device_afc_rename_path(afc, "Downloads/none.txt", "Downloads/x"), kKelmAfcNotFound);
    EXPECT_EQ(kelm_device_afc_remove_path(afc, "Downloads/none.txt"), kKelmAfcNotFound);
    EXPECT_EQ(kelm_device_afc_file_close(afc, 999), kKelmAfcInvalidArgument);

    // Bad arguments are refused before anything is sent.
    char *names = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(kelm_device_afc_read_directory(nullptr, "/", &names, &count), kAMDInvalidArgumentError);
    EXPECT_EQ(kelm_device_afc_read_directory(afc, nullptr, &names, &count), kAMDInvalidArgumentError);
    EXPECT_EQ(kelm_device_afc_file_open(afc, "x", 9, &none), kAMDInvalidArgumentError);
    KelmAfcConnectionRef other = nullptr;
    EXPECT_EQ(kelm_device_afc_open(0, &other), kAMDDeviceRefNoGood);
    EXPECT_EQ(other, nullptr);
    kelm_device_afc_close(afc);
}

TEST_F(AfcTest, AFullPhoneRefusesTheWriteAndKeepsItsSpace)
{
    // The files phone with a small budget of free space.
    const std::string profile = ::testing::TempDir() + "/afc-full-phone.json";
    {
        std::ifstream in(VirtualIphone::profilePath("files-iphone.json"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Folders named relative to the profile's own folder are named in full here.
        const std::string folder = VirtualIphone::profilePath("files-iphone");
        for (size_t at = text.find("\"files-iphone/"); at != std::string::npos; at = text.find("\"files-iphone/", at + 1))
            text.replace(at + 1, std::string("files-iphone").size(), folder);
        const std::string media = "\"media\": {";
        ASSERT_NE(text.find(media), std::string::npos);
        text.insert(text.find(media) + media.size(), "\"freeBytes\": 4096, \"totalBytes\": 1000000, ");
        std::ofstream(profile) << text;
    }
    const uint32_t h = startWithSession(profile);
    KelmAfcConnectionRef afc = open(h);
    ASSERT_NE(afc, nullptr);
    writeWhole(afc, "Downloads/fits.bin", std::string(4000, 'x'));
    writeWhole(afc, "Downloads/too-big.bin", std::string(200, 'y'), kKelmAfcNoSpaceLeft);
    KelmAfcDeviceInfo device;
    ASSERT_EQ(kelm_device_afc_get_device_info(afc, &device), 0);
    EXPECT_EQ(device.freeBytes, 96u);
    // Removing a file gives its space back.
    EXPECT_EQ(kelm_device_afc_remove_path(afc, "Downloads/fits.bin"), 0);
    ASSERT_EQ(kelm_device_afc_get_device_info(afc, &device), 0);
    EXPECT_EQ(device.freeBytes, 4096u);
    kelm_device_afc_close(afc);
}

TEST_F(AfcTest, AnAppsDocumentsOpenOnlyWhenTheAppSharesThem)
{
    const uint32_t h = startWithSession();
    KelmAfcConnectionRef docs = nullptr;
    ASSERT_EQ(kelm_device_house_arrest_open(h, "com.example.reader", 0, &docs), 0);
    EXPECT_EQ(list(docs, "/Documents"), (std::vector<std::string>{"Books", "读书笔记.txt"}));
    EXPECT_EQ(readWhole(docs, "/Documents/读书笔记.txt"), "chapter 1 notes\n");
    writeWhole(docs, "/Documents/上传.txt", "uploaded");
    kelm_device_afc_close(docs);
    // A second connection sees what the first wrote.
    ASSERT_EQ(kelm_device_house_arrest_open(h, "com.example.reader", 0, &docs), 0);
    EXPECT_EQ(readWhole(docs, "/Documents/上传.txt"), "uploaded");
    kelm_device_afc_close(docs);

    for (const char *app : {"com.example.game", "com.example.missing"}) {
        SCOPED_TRACE(app);
        KelmAfcConnectionRef refused = reinterpret_cast<KelmAfcConnectionRef>(1);
        EXPECT_EQ(kelm_device_house_arrest_open(h, app, 0, &refused), kKelmAppNotSharedError);
        EXPECT_EQ(refused, nullptr);
    }
    // The whole container of an app that does not share its documents is still there.
    KelmAfcConnectionRef container = nullptr;
    EXPECT_EQ(kelm_device_house_arrest_open(h, "com.example.game", 1, &container), 0);
    kelm_device_afc_close(container);
    EXPECT_EQ(kelm_device_house_arrest_open(h, "", 0, &container), kAMDInvalidArgumentError);
    EXPECT_TRUE(std::find(vi.requests(udid).begin(), vi.requests(udid).end(), "house_arrest VendDocuments com.example.game") !=
                vi.requests(udid).end());
}

TEST_F(AfcTest, ADeviceThatLeavesOrFallsSilentEndsTheTransferWithItsCode)
{
    setenv("KELM_AMD_RECEIVE_LIMIT_MS", "1500", 1);
    const uint32_t h = startWithSession();
    KelmAfcConnectionRef afc = open(h);
    ASSERT_NE(afc, nullptr);

    // Silent in the middle of a read: the receive limit ends it; the connection is broken after.
    ASSERT_TRUE(vi.send("delay " + udid + " AFC:FileRead 60000").ok);
    uint64_t file = 0;
    ASSERT_EQ(kelm_device_afc_file_open(afc, "Downloads/说明.txt", kKelmAfcRead, &file), 0);
    char buffer[64];
    uint64_t got = 0;
    EXPECT_EQ(kelm_device_afc_file_read(afc, file, buffer, sizeof buffer, &got), kAMDTimeOutError);
    EXPECT_EQ(got, 0u);
    KelmAfcFileInfo info;
    EXPECT_EQ(kelm_device_afc_get_file_info(afc, "Downloads", &info), kAMDNotConnectedError);
    kelm_device_afc_close(afc);

    // The device's lockdown steps were never held up by the transfer.
    EXPECT_EQ(AMDeviceStopSession(h), 0);
    EXPECT_EQ(AMDeviceStartSession(h), 0);

    // Unplugged while a read waits on it: the read returns at once with the departure.
    afc = open(h);
    ASSERT_NE(afc, nullptr);
    ASSERT_EQ(kelm_device_afc_file_open(afc, "Downloads/说明.txt", kKelmAfcRead, &file), 0);
    auto reading = std::async(std::launch::async, [&] {
        uint64_t n = 0;
        return kelm_device_afc_file_read(afc, file, buffer, sizeof buffer, &n);
    });
    ASSERT_TRUE(vi.unplug(udid));
    EXPECT_EQ(reading.get(), kAMDDeviceDisconnectedError);
    EXPECT_EQ(watcher.nextDeparture(), h);
    EXPECT_EQ(kelm_device_afc_get_file_info(afc, "Downloads", &info), kAMDDeviceDisconnectedError);
    kelm_device_afc_close(afc);
    KelmAfcConnectionRef again = nullptr;
    EXPECT_EQ(kelm_device_afc_open(h, &again), kAMDDeviceDisconnectedError);
    unsetenv("KELM_AMD_RECEIVE_LIMIT_MS");
}

// Debian's libimobiledevice AFC client works on the same service: listing, reading, and the
// exclusive lock idevicebackup2 takes on its lock file.
TEST_F(AfcTest, LibimobiledevicesOwnAfcClientWorksOnTheVirtualPhone)
{
    const uint32_t watcherHandle = startWithSession();
    idevice_t device = nullptr;
    ASSERT_EQ(idevice_new_with_options(&device, udid.c_str(), IDEVICE_LOOKUP_USBMUX), IDEVICE_E_SUCCESS);
    afc_client_t afc = nullptr;
    ASSERT_EQ(afc_client_start_service(device, &afc, "afc-test"), AFC_E_SUCCESS);
    char **list = nullptr;
    ASSERT_EQ(afc_read_directory(afc, "/DCIM/100APPLE", &list), AFC_E_SUCCESS);
    std::vector<std::string> names;
    for (char **at = list; *at; ++at)
        names.emplace_back(*at);
    afc_dictionary_free(list);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "IMG_0001.JPG", "IMG_0002.HEIC", "IMG_0002.MOV",
                                              "IMG_0003.PNG", "IMG_0004.MOV"}));
    uint64_t lock = 0;
    ASSERT_EQ(afc_file_open(afc, "/com.apple.itunes.lock_sync", AFC_FOPEN_RW, &lock), AFC_E_SUCCESS);
    EXPECT_EQ(afc_file_lock(afc, lock, AFC_LOCK_EX), AFC_E_SUCCESS);
    EXPECT_EQ(afc_file_lock(afc, lock, AFC_LOCK_UN), AFC_E_SUCCESS);
    EXPECT_EQ(afc_file_close(afc, lock), AFC_E_SUCCESS);
    char **info = nullptr;
    ASSERT_EQ(afc_get_file_info(afc, "/Downloads/latest", &info), AFC_E_SUCCESS);
    std::vector<std::string> pairs;
    for (char **at = info; *at; ++at)
        pairs.emplace_back(*at);
    afc_dictionary_free(info);
    EXPECT_NE(std::find(pairs.begin(), pairs.end(), "S_IFLNK"), pairs.end());

    // Large reads, as a photo exporter makes them: the data comes whole in 4 MiB reads.
    const uint32_t h = watcherHandle;
    KelmAfcConnectionRef ours = open(h);
    ASSERT_NE(ours, nullptr);
    std::string big(9 * 1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 >> 7);
    writeWhole(ours, "DCIM/100APPLE/IMG_0200.MOV", big);
    kelm_device_afc_close(ours);
    uint64_t video = 0;
    ASSERT_EQ(afc_file_open(afc, "/DCIM/100APPLE/IMG_0200.MOV", AFC_FOPEN_RDONLY, &video), AFC_E_SUCCESS);
    std::string read;
    std::vector<char> buffer(4 * 1024 * 1024);
    for (;;) {
        uint32_t got = 0;
        ASSERT_EQ(afc_file_read(afc, video, buffer.data(), static_cast<uint32_t>(buffer.size()), &got), AFC_E_SUCCESS);
        if (got == 0)
            break;
        read.append(buffer.data(), got);
    }
    EXPECT_EQ(afc_file_close(afc, video), AFC_E_SUCCESS);
    EXPECT_TRUE(read == big) << read.size() << " bytes read";
    afc_client_free(afc);
    idevice_free(device);
}

} // namespace
