// 照片与文件 end to end: the program started as a user starts it, our device libraries and the
// virtual iPhone's camera roll and app folders. The camera roll as read, the export (folders, times,
// a second export that copies nothing, a different file of the same name never overwritten, cancel
// and a phone that leaves mid-export leaving no half file, and the next export resuming), uploads,
// and the window clicked through both tabs, with pictures of them.
#include "app/startup.h"
#include "device/afc_connection.h"
#include "device/device_context.h"
#include "device/result_codes.h"
#include "files/app_icons.h"
#include "files/camera_roll.h"
#include "files/device_transfer.h"
#include "files/files_text.h"
#include "files/files_window.h"
#include "files/photo_export.h"
#include "platform/image/image.h"
#include "platform/ui/choice_dialogs.h"
#include "platform/ui/question_box.h"
#include "program_test_support.h"
#include "test_support.h"
#include "virtual_iphone_fixture.h"
#include "window/main_window.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char kProfile[] = "files-iphone.json";

// UTF-8 text (names as the phone and the file system hold them); plain literals here are GBK, as the
// window's texts are.
std::string u(const char8_t *text) { return reinterpret_cast<const char *>(text); }
const int64_t kS = 1'000'000'000;

std::string readFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file below folder by relative path, with its size; part files show up as such.
std::map<std::string, uint64_t> filesBelow(const fs::path &folder)
{
    std::map<std::string, uint64_t> out;
    for (const auto &e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            out[fs::relative(e.path(), folder).string()] = e.file_size();
    return out;
}

// The row of the list whose first cell is name, -1 when none.
int rowNamed(const platform::ui::ListView &list, const std::string &name)
{
    for (int i = 0; i < list.rowCount(); ++i)
        if (list.cell(i, 0) == name)
            return i;
    return -1;
}

int64_t mtimeNs(const fs::path &p)
{
    struct stat st;
    ::stat(p.c_str(), &st);
    return int64_t(st.st_mtim.tv_sec) * kS + st.st_mtim.tv_nsec;
}

class FilesEndToEndTest : public testsupport::StartedProgramTest {
protected:
    static void SetUpTestSuite()
    {
        setenv("TZ", "UTC", 1);
        tzset();
        StartedProgramTest::SetUpTestSuite();
    }

    // A test that stopped early leaves no phone behind for the next one.
    void TearDown() override
    {
        CloseFilesWindows();
        if (!udid.empty() && phone->unplug(udid))
            testsupport::waitUntil([&] { return testsupport::logHasDeviceLine(*window, "设备断开连接"); });
        udid.clear();
    }

    void SetUp() override
    {
        target = fs::path(home->path()) / u(u8"导出");
        fs::remove_all(target);
        fs::create_directories(target);
    }

    // Plugs the files phone and waits for its session, as the program makes it on arrival.
    uint32_t plugPhone()
    {
        window->编辑框_log.setCaption("");
        udid = phone->plug(kProfile);
        EXPECT_FALSE(udid.empty()) << phone->lastError();
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::logHas(*window, "创建连接成功"); }))
            << testing::PrintToString(testsupport::logMessages(*window));
        // And its reading of the phone's details has ended, so an unplug later in the test never
        // cuts a read short.
        EXPECT_TRUE(testsupport::waitUntil([&] {
            for (const std::string &line : testsupport::logMessages(*window))
                if (line.rfind("已成功获取【", 0) == 0)
                    return true;
            return false;
        })) << testing::PrintToString(testsupport::logMessages(*window));
        return gDeviceContext->deviceHandle.load();
    }
    void unplugPhone()
    {
        ASSERT_TRUE(phone->unplug(udid));
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::logHasDeviceLine(*window, "设备断开连接"); }));
        udid.clear();
    }
    std::unique_ptr<AfcConnection> media(uint32_t handle)
    {
        std::unique_ptr<AfcConnection> afc;
        EXPECT_EQ(AfcConnection::openMedia(handle, afc), 0);
        return afc;
    }
    std::vector<ExportFile> rollFiles(AfcConnection &afc)
    {
        std::vector<CameraItem> items;
        std::atomic<bool> cancel{false};
        EXPECT_EQ(ReadCameraRoll(afc, items, cancel), 0);
        std::vector<ExportFile> files;
        for (const CameraItem &i : items) {
            files.push_back({i.devicePath(), i.file.folder, i.file.name, i.file.size, i.file.modifiedNs});
            if (i.livePhoto)
                files.push_back({"/DCIM/" + i.video.folder + "/" + i.video.name, i.video.folder, i.video.name,
                                 i.video.size, i.video.modifiedNs});
        }
        return files;
    }
    // Puts a video of bytes bytes into the phone's 100APPLE and gives the roll's files, the video last.
    std::vector<ExportFile> rollWithVideo(AfcConnection &afc, const std::string &name, size_t bytes)
    {
        const std::string video(bytes, 'v');
        uint64_t file = 0;
        EXPECT_EQ(afc.openFile("/DCIM/100APPLE/" + name, AfcOpenMode::WriteNew, file), 0);
        EXPECT_EQ(afc.write(file, video.data(), video.size()), 0);
        EXPECT_EQ(afc.closeFile(file), 0);
        std::vector<ExportFile> files = rollFiles(afc);
        EXPECT_EQ(files.size(), 8u);
        std::stable_partition(files.begin(), files.end(), [&](const ExportFile &f) { return f.name != name; });
        return files;
    }
    ExportResult exportTo(AfcConnection &afc, const std::vector<ExportFile> &files,
                          const std::function<void(const ExportProgress &)> &progress = {})
    {
        std::atomic<bool> cancel{false};
        ExportOptions options;
        options.targetFolder = target.string();
        return ExportFiles(afc, files, options, progress, cancel);
    }

    fs::path target;
    std::string udid;
};

TEST_F(FilesEndToEndTest, TheCameraRollIsReadWithLivePhotosAndCaptureDates)
{
    const uint32_t h = plugPhone();
    auto afc = media(h);
    ASSERT_TRUE(afc);
    std::vector<CameraItem> items;
    std::atomic<bool> cancel{false};
    ASSERT_EQ(ReadCameraRoll(*afc, items, cancel), 0);
    std::vector<std::string> order;
    for (const CameraItem &i : items)
        order.push_back(i.file.folder + "/" + i.file.name + (i.livePhoto ? "+" + i.video.name : ""));
    // Newest first; the JPEGs and the HEIC by their EXIF date, the MOV by its movie header, the others
    // by the phone's file time.
    EXPECT_EQ(order, (std::vector<std::string>{"101APPLE/IMG_0005.MP4", "101APPLE/IMG_0001.JPG", "100APPLE/IMG_0004.MOV",
                                               "100APPLE/IMG_0003.PNG", "100APPLE/IMG_0002.HEIC+IMG_0002.MOV",
                                               "100APPLE/IMG_0001.JPG"}));
    EXPECT_EQ(items[1].capturedSeconds, 1767818700); // 2026:01:07 20:45:00 from its EXIF, not its file time
    EXPECT_EQ(items[2].capturedSeconds, 1767693600); // 2026-01-06 10:00 UTC from its movie header
    EXPECT_EQ(items[4].capturedSeconds, 1766606400); // 2025:12:24 20:00:00 from the HEIC's EXIF
    const auto groups = GroupByMonth(items);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].items.size(), 4u);
    unplugPhone();
}

TEST_F(FilesEndToEndTest, ExportKeepsFoldersAndTimesCopiesOnceAndNeverOverwrites)
{
    const uint32_t h = plugPhone();
    auto afc = media(h);
    ASSERT_TRUE(afc);
    const std::vector<ExportFile> files = rollFiles(*afc);
    ASSERT_EQ(files.size(), 7u);

    ExportResult first = exportTo(*afc, files);
    EXPECT_EQ(first.outcome, ExportOutcome::Done);
    EXPECT_EQ(first.copied, 7u);
    const auto copied = filesBelow(target);
    EXPECT_EQ(copied.size(), 7u);
    // The same name in 100APPLE and 101APPLE: both kept, each in its folder, bytes as on the phone.
    const fs::path phoneRoll = fs::path(testsupport::sourceDir()) / "tools/virtual-iphone/profiles/files-iphone/media/DCIM";
    for (const char *rel : {"100APPLE/IMG_0001.JPG", "101APPLE/IMG_0001.JPG", "100APPLE/IMG_0002.HEIC"})
        EXPECT_EQ(readFile(target / rel), readFile(phoneRoll / rel)) << rel;
    EXPECT_EQ(mtimeNs(target / "100APPLE/IMG_0002.HEIC"), 1766577600 * kS); // the phone's time

    ExportResult second = exportTo(*afc, files);
    EXPECT_EQ(second.copied, 0u);
    EXPECT_EQ(second.alreadyThere, 7u);

    // A different file under a phone file's name on this computer stays as it is; the phone's
    // file gets a numbered name, which counts as there the next time.
    {
        std::ofstream(target / "100APPLE/IMG_0003.PNG", std::ios::trunc) << "my own picture";
    }
    ExportResult third = exportTo(*afc, files);
    EXPECT_EQ(third.copied, 1u);
    EXPECT_EQ(third.renamed, 1u);
    EXPECT_EQ(readFile(target / "100APPLE/IMG_0003.PNG"), "my own picture");
    EXPECT_EQ(readFile(target / "100APPLE/IMG_0003 (1).PNG"), readFile(phoneRoll / "100APPLE/IMG_0003.PNG"));
    EXPECT_EQ(exportTo(*afc, files).copied, 0u);

    // HEIC written as JPEG too, beside the original, decoded by libheif.
    fs::remove_all(target);
    std::atomic<bool> cancel{false};
    ExportOptions options;
    options.targetFolder = target.string();
    options.heicAsJpeg = true;
    const ExportResult converted = ExportFiles(*afc, files, options, {}, cancel, [](const std::string &heic, const std::string &jpeg) {
        return platform::image::ConvertHeicToJpeg(heic, jpeg);
    });
    EXPECT_EQ(converted.converted, 1u);
    const std::string jpeg = readFile(target / "100APPLE/IMG_0002.JPG");
    ASSERT_GT(jpeg.size(), 2u);
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(mtimeNs(target / "100APPLE/IMG_0002.JPG"), 1766577600 * kS);
    platform::image::Picture picture;
    ASSERT_TRUE(platform::image::DecodePicture(jpeg, picture));
    EXPECT_EQ(std::make_pair(picture.width, picture.height), std::make_pair(64, 48));

    // A JPEG that cannot be made (here the converter gives up half way) is counted as such and
    // leaves nothing behind; the HEIC itself is there.
    fs::remove_all(target);
    const ExportResult unconverted =
        ExportFiles(*afc, files, options, {}, cancel, [](const std::string &, const std::string &jpeg) {
            std::ofstream(jpeg) << "half a JPEG";
            return false;
        });
    EXPECT_EQ(unconverted.outcome, ExportOutcome::Done);
    EXPECT_EQ(unconverted.converted, 0u);
    EXPECT_EQ(unconverted.notConverted, 1u);
    EXPECT_EQ(filesBelow(target).size(), 7u) << testing::PrintToString(filesBelow(target));
    afc.reset();
    unplugPhone();
}

TEST_F(FilesEndToEndTest, CancelOrAPhoneThatLeavesLeavesNoHalfFileAndTheNextExportResumes)
{
    uint32_t h = plugPhone();
    auto afc = media(h);
    ASSERT_TRUE(afc);
    // A video big enough to be caught in the middle: several 4 MiB blocks.
    const uint64_t bigSize = 13 * 1024 * 1024;
    std::vector<ExportFile> files = rollWithVideo(*afc, "IMG_0100.MOV", bigSize);
    ASSERT_EQ(files.size(), 8u);

    // Each read of the phone is slowed, so the export reports its progress in the middle of the video.
    ASSERT_TRUE(phone->send("delay " + udid + " AFC:FileRead 150").ok);
    // Cancelled in the middle of the big file.
    std::atomic<bool> cancel{false};
    ExportOptions options;
    options.targetFolder = target.string();
    ExportResult cancelled = ExportFiles(
        *afc, files, options,
        [&](const ExportProgress &p) {
            if (p.currentName == "IMG_0100.MOV" && p.bytesDone > p.bytesTotal - bigSize && p.bytesDone < p.bytesTotal)
                cancel = true;
        },
        cancel);
    EXPECT_EQ(cancelled.outcome, ExportOutcome::Cancelled);
    EXPECT_EQ(cancelled.copied, 7u);
    auto there = filesBelow(target);
    EXPECT_EQ(there.size(), 7u) << testing::PrintToString(there); // no part file, no half video
    EXPECT_FALSE(there.count("100APPLE/IMG_0100.MOV"));

    // The phone leaves while the video is being copied: what was copied stays whole.
    fs::remove_all(target);
    fs::create_directories(target);
    bool unplugged = false;
    ExportResult lost = exportTo(*afc, files, [&](const ExportProgress &p) {
        if (!unplugged && p.currentName == "IMG_0100.MOV" && p.bytesDone > p.bytesTotal - bigSize) {
            unplugged = true;
            phone->unplug(udid);
        }
    });
    ASSERT_TRUE(unplugged);
    EXPECT_EQ(lost.outcome, ExportOutcome::Failed);
    EXPECT_EQ(lost.problem, ExportProblem::DeviceGone);
    EXPECT_EQ(lost.failedFile, "IMG_0100.MOV");
    there = filesBelow(target);
    EXPECT_EQ(there.size(), 7u) << testing::PrintToString(there);
    for (const ExportFile &f : files)
        if (f.name != "IMG_0100.MOV") {
            EXPECT_EQ(there[f.folder + "/" + f.name], f.size) << f.name;
        }
    afc.reset();
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::logHasDeviceLine(*window, "设备断开连接"); }));

    // Back again (a new plug: the video is gone, the roll as the profile has it): nothing is copied twice.
    h = plugPhone();
    afc = media(h);
    ASSERT_TRUE(afc);
    ExportResult resumed = exportTo(*afc, rollFiles(*afc));
    EXPECT_EQ(resumed.outcome, ExportOutcome::Done);
    EXPECT_EQ(resumed.copied, 0u);
    EXPECT_EQ(resumed.alreadyThere, 7u);
    afc.reset();
    unplugPhone();
}

TEST_F(FilesEndToEndTest, ARefusedFileIsPassedOverAndATooLargeFileStopsWithNoHalfFile)
{
    const uint32_t h = plugPhone();
    auto afc = media(h);
    ASSERT_TRUE(afc);
    std::vector<ExportFile> files = rollFiles(*afc);
    files.insert(files.begin() + 1, ExportFile{"/private/var/secret.jpg", "private", "secret.jpg", 10, 0});
    ExportResult r = exportTo(*afc, files);
    EXPECT_EQ(r.outcome, ExportOutcome::Done);
    EXPECT_EQ(r.copied, 7u);
    EXPECT_EQ(r.refused, std::vector<std::string>{"/private/var/secret.jpg"});

    // A file system that takes files up to a size (FAT32 takes none over 4 GB): here a limit of the
    // process. The big file fails with its own reason; nothing half written is left.
    fs::remove_all(target);
    fs::create_directories(target);
    std::string big(600 * 1024, 'b');
    uint64_t file = 0;
    ASSERT_EQ(afc->openFile("/Downloads/big.MOV", AfcOpenMode::WriteNew, file), 0);
    ASSERT_EQ(afc->write(file, big.data(), big.size()), 0);
    ASSERT_EQ(afc->closeFile(file), 0);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 512 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    ExportResult tooLarge = exportTo(*afc, {{u(u8"/Downloads/说明.txt"), "", u(u8"说明.txt"), 43, 1759309200 * kS},
                                            {"/Downloads/big.MOV", "", "big.MOV", big.size(), 0}});
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(tooLarge.outcome, ExportOutcome::Failed);
    EXPECT_EQ(tooLarge.problem, ExportProblem::FileTooLarge);
    EXPECT_EQ(filesBelow(target), (std::map<std::string, uint64_t>{{u(u8"说明.txt"), 43}}));
    afc.reset();
    unplugPhone();
}

// A small file system of its own (a tmpfs, which needs root: the tests run as root on CI) stands for
// a disk that fills up. Unmounted when the test ends, however it ends.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path &at) : path_(at)
    {
        fs::create_directories(at);
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path path_;
    bool mounted_ = false;
};

// The disk fills up during an export and during a download from the 文件 tab: each stops with the
// reason, what was copied stays whole, nothing half written is left under any name, and nothing is
// reported as done.
TEST_F(FilesEndToEndTest, AFullDiskStopsExportAndDownloadWithTheReasonAndNoHalfFile)
{
    SmallDisk disk(target / "small");
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const uint32_t h = plugPhone();
    auto afc = media(h);
    ASSERT_TRUE(afc);
    const std::vector<ExportFile> files = rollWithVideo(*afc, "IMG_0200.MOV", 2 * 1024 * 1024); // twice the disk
    ASSERT_EQ(files.size(), 8u);

    std::atomic<bool> cancel{false};
    ExportOptions options;
    options.targetFolder = (target / "small").string();
    const ExportResult full = ExportFiles(*afc, files, options, {}, cancel);
    EXPECT_EQ(full.outcome, ExportOutcome::Failed);
    EXPECT_EQ(full.problem, ExportProblem::DiskFull);
    EXPECT_EQ(full.failedFile, "IMG_0200.MOV");
    EXPECT_EQ(full.copied, 7u);
    EXPECT_EQ(ExportResultText(full).rfind("导出中断(电脑磁盘空间已满),停在 IMG_0200.MOV", 0), 0u) << ExportResultText(full);
    auto there = filesBelow(target / "small");
    EXPECT_EQ(there.size(), 7u) << testing::PrintToString(there); // neither the video nor its part file
    for (const ExportFile &f : files)
        if (f.name != "IMG_0200.MOV") {
            EXPECT_EQ(there[f.folder + "/" + f.name], f.size) << f.name;
        }
    afc.reset();

    // The same from the 文件 tab: the media area's video downloaded onto the full disk.
    FilesWindow::setAppsSource([](uint32_t, std::vector<SharingApp> &apps) {
        apps.clear();
        return 0;
    });
    platform::ui::setChoiceHandler([&](const platform::ui::ChoiceRequest &) -> std::optional<std::vector<std::string>> {
        return std::vector<std::string>{(target / "small").string()};
    });
    window->按钮_照片与文件.click();
    FilesWindow *w = OpenedFilesWindow();
    ASSERT_NE(w, nullptr);
    w->选择夹_照片与文件.setCurrentPage(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->busy(); }));
    w->列表_应用.press(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->busy() && w->currentPath() == "/"; }));
    auto openFolder = [&](const std::string &name) {
        const int row = rowNamed(w->列表_文件, name);
        if (row >= 0)
            w->列表_文件.activate(row);
        return row >= 0;
    };
    ASSERT_TRUE(openFolder("DCIM"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->busy() && w->currentPath() == "/DCIM"; }));
    ASSERT_TRUE(openFolder("100APPLE"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->busy() && w->currentPath() == "/DCIM/100APPLE"; }));
    const int video = rowNamed(w->列表_文件, "IMG_0200.MOV");
    ASSERT_GE(video, 0);
    w->列表_文件.press(video);
    w->按钮_下载.click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->busy() && w->标签_文件状态.caption().rfind("下载中断", 0) == 0; }))
        << w->标签_文件状态.caption();
    EXPECT_NE(w->标签_文件状态.caption().find("电脑磁盘空间已满"), std::string::npos) << w->标签_文件状态.caption();
    EXPECT_EQ(filesBelow(target / "small").size(), 7u);
    EXPECT_FALSE(fs::exists(target / "small" / "IMG_0200.MOV"));
    EXPECT_FALSE(fs::exists(target / "small" / "IMG_0200.MOV.kelm-part"));

    platform::ui::setChoiceHandler({});
    FilesWindow::setAppsSource({});
    CloseFilesWindows();
    unplugPhone();
}

// A phone that keeps an icon waiting: the window is closed and opened again meanwhile, and the
// window thread never waits for the fetch (the old window is let go only once it has ended).
TEST_F(FilesEndToEndTest, ClosingTheWindowNeverWaitsForAnIconFromThePhone)
{
    plugPhone();
    FilesWindow::setAppsSource([](uint32_t, std::vector<SharingApp> &apps) {
        apps = {{"com.example.reader", "reader"}};
        return 0;
    });
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false, answer = false;
    FilesWindow::setIconSource([&](uint32_t, const std::string &, std::string &png) {
        std::unique_lock lock(mutex);
        asked = true;
        changed.notify_all();
        changed.wait(lock, [&] { return answer; });
        png.clear();
        return static_cast<int32_t>(kServiceTimedOut);
    });
    window->按钮_照片与文件.click();
    FilesWindow *first = OpenedFilesWindow();
    ASSERT_NE(first, nullptr);
    // The roll read and the apps listed: only the icon keeps the window busy.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard lock(mutex);
        return asked && first->cameraItems().size() == 6;
    }));
    EXPECT_TRUE(first->busy());
    first->window.close();
    window->按钮_照片与文件.click(); // would wait for the fetch if the closed window were let go now
    EXPECT_NE(OpenedFilesWindow(), first);
    {
        std::lock_guard lock(mutex);
        answer = true;
    }
    changed.notify_all();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !first->busy() && !OpenedFilesWindow()->busy(); }));
    FilesWindow::setIconSource({});
    FilesWindow::setAppsSource({});
    CloseFilesWindows();
    unplugPhone();
}

TEST_F(FilesEndToEndTest, UploadsGoUnderTemporaryNamesAndNeverReplaceAFile)
{
    const uint32_t h = plugPhone();
    std::unique_ptr<AfcConnection> docs;
    ASSERT_EQ(AfcConnection::openApp(h, "com.example.reader", false, docs), 0);
    const fs::path local = fs::path(home->path()) / u(u8"上传");
    fs::create_directories(local / u(u8"章节") / u(u8"内页"));
    std::ofstream(local / u(u8"章节") / "a.txt") << "aaa";
    std::ofstream(local / u(u8"章节") / u(u8"内页") / "b.txt") << "bbbb";
    std::ofstream(local / u(u8"读书笔记.txt")) << "a different note";
    std::atomic<bool> cancel{false};
    const UploadResult up = UploadFiles(*docs, {(local / u(u8"章节")).string(), (local / u(u8"读书笔记.txt")).string()},
                                        "/Documents", {}, cancel);
    EXPECT_EQ(up.code, 0);
    EXPECT_EQ(up.uploaded, 3u);
    EXPECT_EQ(up.renamed, 1u);
    std::vector<std::string> names;
    ASSERT_EQ(docs->list("/Documents", names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"Books", u(u8"章节"), u(u8"读书笔记 (1).txt"), u(u8"读书笔记.txt")}));
    ASSERT_EQ(docs->list(u(u8"/Documents/章节/内页"), names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"b.txt"});

    // And back: a folder download keeps its inner folders.
    std::vector<ExportFile> files;
    ASSERT_EQ(CollectDeviceFiles(*docs, u(u8"/Documents/章节"), u(u8"章节"), files, cancel), 0);
    ExportResult down = exportTo(*docs, files);
    EXPECT_EQ(down.copied, 2u);
    EXPECT_EQ(readFile(target / u(u8"章节") / u(u8"内页") / "b.txt"), "bbbb");
    docs.reset();
    unplugPhone();
}

// The window as a user meets it: the button, the grid with its thumbnails, an export, the app
// documents and the media area. Pictures of both tabs go to the screenshots folder.
TEST_F(FilesEndToEndTest, TheWindowShowsTheRollAndAppDocumentsAndActsOnThem)
{
    const uint32_t h = plugPhone();
    FilesWindow::setAppsSource([](uint32_t, std::vector<SharingApp> &apps) {
        apps = {{"com.example.reader", u(u8"阅读器")}, {"com.example.game", u(u8"小游戏")}};
        return 0;
    });
    std::vector<std::string> answers;
    platform::ui::setChoiceHandler([&](const platform::ui::ChoiceRequest &r) -> std::optional<std::vector<std::string>> {
        if (r.kind == platform::ui::ChoiceRequest::Kind::Folder)
            return std::vector<std::string>{target.string()};
        if (r.kind == platform::ui::ChoiceRequest::Kind::Text && !answers.empty()) {
            auto a = answers.front();
            answers.erase(answers.begin());
            return std::vector<std::string>{a};
        }
        return std::nullopt;
    });
    platform::ui::setQuestionHandler([](const std::string &) { return true; });
    fs::remove_all(FilesWindow::thumbnailCacheFolder()); // what other tests of this run left there
    window->按钮_照片与文件.click();
    FilesWindow *w = OpenedFilesWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->window.isVisible());
    ASSERT_TRUE(testsupport::waitUntil([&] { return w->cameraItems().size() == 6 && w->thumbnailsShown() == 6; },
                                       std::chrono::seconds(30)))
        << w->cameraItems().size() << " items, " << w->thumbnailsShown() << " thumbnails";
    EXPECT_EQ(w->标签_照片统计.caption().rfind("共 6 项", 0), 0u) << w->标签_照片统计.caption();
    // Thumbnails are kept on disk for the next time.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(FilesWindow::thumbnailCacheFolder()),
                            fs::recursive_directory_iterator()),
              7); // the device's folder and six pictures

    w->按钮_导出全部.click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return w->标签_导出进度.caption().rfind("导出完成", 0) == 0; },
                                       std::chrono::seconds(30)))
        << w->标签_导出进度.caption();
    EXPECT_EQ(filesBelow(target).size(), 7u);
    EXPECT_TRUE(testsupport::renderToPng(w->window, testsupport::screenshotFolder() + "/files-photos.png"));

    // 文件: an app that does not share its documents, then one that does.
    w->选择夹_照片与文件.setCurrentPage(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->busy() && w->列表_应用.rowCount() == 3; }));
    // Each app's icon from the phone, kept for the next opening; the media area has none.
    ASSERT_TRUE(testsupport::waitUntil([&] { return w->列表_应用.hasCellIcon(1, 0) && w->列表_应用.hasCellIcon(2, 0); }));
    EXPECT_FALSE(w->列表_应用.hasCellIcon(0, 0));
    EXPECT_TRUE(fs::exists(AppIconCache(AppIconCacheFolder(), udid).pathOf("com.example.reader")));
    w->列表_应用.selectRow(2);
    w->列表_应用.press(2);
    ASSERT_TRUE(testsupport::waitUntil([&] { return w->标签_文件状态.caption().find("没有开启文件共享") != std::string::npos; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->busy(); }));
    w->列表_应用.selectRow(1);
    w->列表_应用.press(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->busy() && w->列表_文件.rowCount() == 2; }));
    EXPECT_EQ(w->列表_文件.cell(0, 0), "Books");
    EXPECT_EQ(w->列表_文件.cell(1, 0), "读书笔记.txt");
    EXPECT_TRUE(w->按钮_新建文件夹.isEnabled());

    answers = {"新的文件夹"};
    w->按钮_新建文件夹.click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->busy() && w->列表_文件.rowCount() == 3; }));
    EXPECT_EQ(w->列表_文件.cell(1, 0), "新的文件夹");
    EXPECT_EQ(w->标签_文件状态.caption(), "已新建文件夹: 新的文件夹");
    w->列表_文件.press(2);
    answers = {"笔记.txt"};
    w->按钮_重命名.click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->busy() && w->列表_文件.cell(2, 0) == "笔记.txt"; }))
        << w->标签_文件状态.caption() << " | " << w->列表_文件.cell(0, 0) << " | " << w->列表_文件.cell(1, 0) << " | "
        << w->列表_文件.cell(2, 0);
    EXPECT_EQ(w->标签_文件状态.caption(), "已重命名为: 笔记.txt");
    w->列表_文件.press(1);
    w->按钮_删除.click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->busy() && w->列表_文件.rowCount() == 2; }));
    EXPECT_EQ(w->标签_文件状态.caption(), "已删除: 新的文件夹");
    w->列表_文件.press(1);
    EXPECT_FALSE(w->按钮_取消传输.isEnabled());
    w->按钮_下载.click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return w->标签_文件状态.caption().rfind("下载完成", 0) == 0; }))
        << w->标签_文件状态.caption();
    EXPECT_EQ(readFile(target / u(u8"笔记.txt")), "chapter 1 notes\n");
    EXPECT_FALSE(w->按钮_取消传输.isEnabled());
    EXPECT_TRUE(testsupport::renderToPng(w->window, testsupport::screenshotFolder() + "/files-documents.png"));

    // A download cancelled in the middle says so, in its own words, and leaves no half file.
    {
        std::unique_ptr<AfcConnection> docs;
        ASSERT_EQ(AfcConnection::openApp(h, "com.example.reader", false, docs), 0);
        const std::string big(9 * 1024 * 1024, 'm');
        uint64_t file = 0;
        ASSERT_EQ(docs->openFile("/Documents/film.mp4", AfcOpenMode::WriteNew, file), 0);
        ASSERT_EQ(docs->write(file, big.data(), big.size()), 0);
        ASSERT_EQ(docs->closeFile(file), 0);
    }
    w->列表_应用.press(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->busy() && w->列表_文件.rowCount() == 3; }));
    ASSERT_EQ(w->列表_文件.cell(1, 0), "film.mp4");
    ASSERT_TRUE(phone->send("delay " + udid + " AFC:FileRead 1000").ok);
    w->列表_文件.press(1);
    w->按钮_下载.click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return w->标签_文件状态.caption().rfind("已完成 0/1", 0) == 0; }))
        << w->标签_文件状态.caption();
    ASSERT_TRUE(w->按钮_取消传输.isEnabled());
    w->按钮_取消传输.click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->busy() && w->标签_文件状态.caption().rfind("已取消下载", 0) == 0; }))
        << w->标签_文件状态.caption();
    ASSERT_TRUE(phone->send("delay " + udid + " AFC:FileRead 0").ok);
    EXPECT_FALSE(w->按钮_取消传输.isEnabled());
    EXPECT_EQ(filesBelow(target).count("film.mp4"), 0u);
    EXPECT_EQ(filesBelow(target).count("film.mp4.kelm-part"), 0u);

    // The media area: read-only, a refused folder shown locked, a link shown as a link.
    w->列表_应用.selectRow(0);
    w->列表_应用.press(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->busy() && w->currentPath() == "/"; }));
    std::map<std::string, std::string> kinds;
    for (int i = 0; i < w->列表_文件.rowCount(); ++i)
        kinds[w->列表_文件.cell(i, 0)] = w->列表_文件.cell(i, 3);
    EXPECT_EQ(kinds["[锁] private"], "已锁定");
    EXPECT_FALSE(w->按钮_上传文件.isEnabled());
    EXPECT_FALSE(w->按钮_新建文件夹.isEnabled());
    const int downloads = rowNamed(w->列表_文件, "Downloads");
    ASSERT_GE(downloads, 0);
    w->列表_文件.activate(downloads);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !w->busy() && w->currentPath() == "/Downloads"; }));
    EXPECT_EQ(w->列表_文件.cell(0, 0), "latest -> 说明.txt");
    EXPECT_EQ(w->列表_文件.cell(0, 3), "链接");
    EXPECT_TRUE(testsupport::renderToPng(w->window, testsupport::screenshotFolder() + "/files-media.png"));

    platform::ui::setChoiceHandler({});
    platform::ui::setQuestionHandler(nullptr);
    FilesWindow::setAppsSource({});
    CloseFilesWindows();
    unplugPhone();
}

} // namespace
