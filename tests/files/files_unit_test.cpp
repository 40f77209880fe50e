// The pure routines of 照片与文件: names a target folder takes, when a file counts as already
// exported, Live Photo pairing and month groups, EXIF dates, video lengths, names typed by the user.
#include "device/afc_connection.h"
#include "device/result_codes.h"
#include "files/app_icons.h"
#include "files/camera_roll.h"
#include "files/device_transfer.h"
#include "files/files_text.h"
#include "files/media_headers.h"
#include "files/movie_length.h"
#include "files/photo_export.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// UTF-8 text (names as the phone and the file system hold them); plain literals here are GBK.
std::string u(const char8_t *text) { return reinterpret_cast<const char *>(text); }

TEST(FilesNames, NamesBecomeOnesEveryTargetFileSystemTakes)
{
    struct Case {
        std::string phone;
        std::string safe;
    };
    const std::vector<Case> cases = {
        {"IMG_0001.HEIC", "IMG_0001.HEIC"},
        {"a:b*c?d\"e<f>g|h\\i.jpg", "a_b_c_d_e_f_g_h_i.jpg"},
        {"trailing. . ", "trailing"},
        {"..", "_"},
        {"", "_"},
        {"tab\there", "tab_here"},
        {u(u8"照片 😀.JPG"), u(u8"照片 😀.JPG")}, // kept whole: the file system takes UTF-8
    };
    for (const Case &c : cases)
        EXPECT_EQ(SafeFileName(c.phone), c.safe) << c.phone;
    // Too long: cut to 255 bytes on a character boundary, the extension kept.
    std::string longName;
    for (int i = 0; i < 100; ++i)
        longName += u(u8"长");
    longName += ".MOV";
    const std::string cut = SafeFileName(longName);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_EQ(cut.substr(cut.size() - 4), ".MOV");
    EXPECT_EQ((cut.size() - 4) % 3, 0u);
}

TEST(FilesNames, AFileIsAlreadyThereWithTheSameSizeAndATimeWithinTwoSeconds)
{
    const int64_t s = 1'000'000'000;
    struct Case {
        uint64_t phoneSize;
        int64_t phoneNs;
        uint64_t localSize;
        int64_t localNs;
        bool same;
    };
    const std::vector<Case> cases = {
        {100, 1700000000 * s, 100, 1700000000 * s, true},
        {100, 1700000000 * s + 999999999, 100, 1700000000 * s, true}, // a file system without sub-seconds
        {100, 1700000001 * s, 100, 1700000000 * s - 1, true},         // FAT's 2 s steps
        {100, 1700000000 * s, 100, 1700000002 * s + 1, false},
        {100, 1700000000 * s, 101, 1700000000 * s, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SameExportedFile(c.phoneSize, c.phoneNs, c.localSize, c.localNs), c.same);
}

TEST(FilesNames, TypedNamesBecomePhoneNamesOrAreRefused)
{
    EXPECT_EQ(NameFromUser("新建文件夹"), u(u8"新建文件夹")); // typed (GBK) -> the phone's UTF-8
    EXPECT_EQ(NameFromUser("  report.txt "), "report.txt");
    for (const char *bad : {"", "   ", ".", "..", "a/b"})
        EXPECT_EQ(NameFromUser(bad), "") << bad;
}

class CameraRollTest : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(CameraRollTest, LivePhotosArePairedAndItemsGroupedByMonthNewestFirst)
{
    const int64_t s = 1'000'000'000;
    const std::vector<CameraFile> files = {
        {"100APPLE", "IMG_0001.JPG", 10, 1762132500 * s},  // 2025-11
        {"100APPLE", "IMG_0002.HEIC", 20, 1766577600 * s}, // 2025-12, Live Photo
        {"100APPLE", "IMG_0002.MOV", 30, 1766577601 * s},
        {"101APPLE", "IMG_0002.MOV", 40, 1767866400 * s},  // same name, other folder: a video of its own
        {"100APPLE", "IMG_0003.PNG", 50, 1767601800 * s},  // 2026-01
        {"100APPLE", "notes.txt", 60, 1767601800 * s},     // not a picture: left out
        {"100APPLE", "IMG_0004.mov", 70, 1767722400 * s},  // lower case is the same kind
    };
    const std::vector<CameraItem> items = MakeCameraItems(files);
    ASSERT_EQ(items.size(), 5u);
    std::vector<std::string> order;
    for (const CameraItem &i : items)
        order.push_back(i.file.folder + "/" + i.file.name + (i.livePhoto ? "+" + i.video.name : ""));
    EXPECT_EQ(order, (std::vector<std::string>{"101APPLE/IMG_0002.MOV", "100APPLE/IMG_0004.mov", "100APPLE/IMG_0003.PNG",
                                               "100APPLE/IMG_0002.HEIC+IMG_0002.MOV", "100APPLE/IMG_0001.JPG"}));
    EXPECT_EQ(items[3].totalSize(), 50u);

    const std::vector<MonthGroup> groups = GroupByMonth(items);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(std::make_pair(groups[0].year, groups[0].month), std::make_pair(2026, 1));
    EXPECT_EQ(groups[0].items, (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(groups[0].bytes, 40u + 70 + 50);
    EXPECT_EQ(std::make_pair(groups[1].year, groups[1].month), std::make_pair(2025, 12));
    EXPECT_EQ(std::make_pair(groups[2].year, groups[2].month), std::make_pair(2025, 11));
}

TEST_F(CameraRollTest, TheCaptureDateComesFromTheExifOfAJpeg)
{
    std::ifstream in(testsupport::sourceDir() +
                         "/tools/virtual-iphone/profiles/files-iphone/media/DCIM/100APPLE/IMG_0001.JPG",
                     std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string jpeg = bytes.str();
    ASSERT_FALSE(jpeg.empty());
    EXPECT_EQ(ExifCaptureSeconds(jpeg.data(), jpeg.size()), 1762161300); // 2025:11:03 09:15:00 as written
    // Cut inside its EXIF block, not a JPEG at all, nothing: no date, no crash.
    EXPECT_EQ(ExifCaptureSeconds(jpeg.data(), 30), 0);
    EXPECT_EQ(ExifCaptureSeconds("not a picture", 13), 0);
    EXPECT_EQ(ExifCaptureSeconds(nullptr, 0), 0);
}

std::string profileFile(const std::string &rel)
{
    std::ifstream in(testsupport::sourceDir() + "/tools/virtual-iphone/profiles/files-iphone/media/DCIM/" + rel,
                     std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST_F(CameraRollTest, TheCaptureDateOfAHeicComesFromItsExifWithoutReadingItsPictures)
{
    std::string heic = profileFile("100APPLE/IMG_0002.HEIC");
    ASSERT_GT(heic.size(), 100u);
    EXPECT_EQ(HeifCaptureSeconds(heic.data(), heic.size()), 1766606400); // 2025:12:24 20:00:00 as written
    // The mdat (the pictures, last in the file) made 8 MiB larger, as a real photo's: only the boxes
    // before it and the EXIF block are read.
    const size_t mdat = heic.rfind("mdat") - 4;
    const uint64_t grown = heic.size() - mdat + 8 * 1024 * 1024;
    for (int i = 0; i < 4; ++i)
        heic[mdat + i] = static_cast<char>((grown >> (8 * (3 - i))) & 0xFF);
    heic.resize(mdat + grown, '\0');
    uint64_t bytesRead = 0;
    const int64_t seconds = HeifCaptureSeconds(heic.size(), [&](uint64_t at, size_t size, std::string &out) {
        if (at > heic.size())
            return false;
        out = heic.substr(at, size);
        bytesRead += out.size();
        return true;
    });
    EXPECT_EQ(seconds, 1766606400);
    EXPECT_LT(bytesRead, 4096u);
    // Cut short, a HEIC without EXIF, a JPEG, not a picture, nothing: no date, no crash.
    const std::string jpeg = profileFile("100APPLE/IMG_0001.JPG");
    EXPECT_EQ(HeifCaptureSeconds(heic.data(), 300), 0);
    EXPECT_EQ(HeifCaptureSeconds(heic.data(), mdat + 20), 0);
    EXPECT_EQ(HeifCaptureSeconds(jpeg.data(), jpeg.size()), 0);
    EXPECT_EQ(HeifCaptureSeconds("not a picture", 13), 0);
    EXPECT_EQ(HeifCaptureSeconds(nullptr, 0), 0);
    // A phone that stops answering halfway.
    int answers = 3;
    EXPECT_EQ(HeifCaptureSeconds(heic.size(), [&](uint64_t at, size_t size, std::string &out) {
                  if (answers-- <= 0)
                      return false;
                  out = heic.substr(at, size);
                  return true;
              }),
              0);
}

std::string box(const std::string &type, const std::string &body)
{
    const uint32_t size = static_cast<uint32_t>(8 + body.size());
    std::string out;
    for (int i = 3; i >= 0; --i)
        out += static_cast<char>((size >> (8 * i)) & 0xFF);
    return out + type + body;
}

std::string be(uint64_t v, int bytes)
{
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

TEST(MovieLength, TheLengthComesFromTheMovieHeader)
{
    const std::string v0 = box("mvhd", std::string(1, '\0') + std::string(3, '\0') + be(0, 4) + be(0, 4) + be(600, 4) +
                                           be(45000, 4) + std::string(80, '\0'));
    const std::string v1 = box("mvhd", std::string(1, '\1') + std::string(3, '\0') + be(0, 8) + be(0, 8) + be(1000, 4) +
                                           be(5400000, 8) + std::string(80, '\0'));
    struct Case {
        std::string moov;
        bool found;
        int64_t ms;
    };
    const std::vector<Case> cases = {
        {box("trak", "x") + v0, true, 75000},
        {v1, true, 5400000},
        {box("trak", "x"), false, 0},
        {v0.substr(0, 20), false, 0},                 // cut short
        {be(0xFFFFFFFF, 4) + "mvhd", false, 0},       // a size past the end
        {box("mvhd", std::string(1, '\0') + std::string(11, '\0') + be(0, 4) + be(5, 4)), false, 0}, // no timescale
    };
    for (const Case &c : cases) {
        int64_t ms = -1;
        EXPECT_EQ(MovieLengthFromMoov(c.moov, ms), c.found);
        if (c.found) {
            EXPECT_EQ(ms, c.ms);
        }
    }

    // The creation time, counted from 1904 in UTC; none written (0) or out of reason is none.
    const uint64_t k1904 = 2082844800;
    struct Created {
        std::string moov;
        int64_t seconds;
    };
    const std::vector<Created> created = {
        {box("mvhd", std::string(4, '\0') + be(k1904 + 1767693600, 4) + be(0, 4) + be(600, 4) + be(600, 4)), 1767693600},
        {box("mvhd", std::string(1, '\1') + std::string(3, '\0') + be(k1904 + 1767693600, 8) + be(0, 8) + be(1000, 4) +
                         be(5000, 8)),
         1767693600},
        {v0, 0},
        {box("mvhd", std::string(4, '\0') + be(1000, 4) + be(0, 4) + be(600, 4) + be(600, 4)), 0}, // before 1970
    };
    for (const Created &c : created) {
        MovieHeader header;
        ASSERT_TRUE(MovieHeaderFromMoov(c.moov, header));
        EXPECT_EQ(header.createdUtcSeconds, c.seconds);
    }
}

TEST(FilesText, SizesTimesAndOutcomesReadAsTheWindowShowsThem)
{
    EXPECT_EQ(SizeText(512), "512 B");
    EXPECT_EQ(SizeText(1536), "1.5 KB");
    EXPECT_EQ(SizeText(5ull * 1024 * 1024 * 1024), "5.00 GB");
    EXPECT_EQ(DurationText(200), "3 分 20 秒");
    ExportResult r;
    r.outcome = ExportOutcome::Failed;
    r.problem = ExportProblem::DeviceGone;
    r.copied = 2;
    r.failedFile = "IMG_0003.PNG";
    EXPECT_EQ(ExportResultText(r), "导出中断(设备已断开或没有响应),停在 IMG_0003.PNG: 复制 2 个。已复制的文件完整保留,再次导出会从未完成的文件继续");
}

// App icons: the kept one at once, then the phone's when it differs (and kept for next time); a
// phone without an icon or that fails leaves what there was.
TEST(AppIcons, TheKeptIconComesFirstThenThePhonesWhenItDiffers)
{
    testsupport::TempHome home;
    const AppIconCache cache(home.path() + "/icons", "00008101-000A1C2E3F405A1E");
    cache.store("com.kept.same", "PNG same");
    cache.store("com.kept.old", "PNG old");
    cache.store("com.kept.failing", "PNG kept");
    const std::map<std::string, std::pair<int32_t, std::string>> phone = {
        {"com.new", {0, "PNG new"}},
        {"com.kept.same", {0, "PNG same"}},
        {"com.kept.old", {0, "PNG newer"}},
        {"com.kept.failing", {kServiceTimedOut, ""}},
        {"com.without", {0, ""}},
    };
    const std::vector<std::string> ids = {"com.new", "com.kept.same", "com.kept.old", "com.kept.failing", "com.without"};
    std::vector<std::string> shown;
    std::atomic<bool> stop{false};
    LoadAppIcons(
        7, ids, cache,
        [&](uint32_t device, const std::string &id, std::string &png) {
            EXPECT_EQ(device, 7u);
            png = phone.at(id).second;
            return phone.at(id).first;
        },
        stop, [&](size_t i, const std::string &png) { shown.push_back(ids[i] + "=" + png); });
    EXPECT_EQ(shown, (std::vector<std::string>{"com.kept.same=PNG same", "com.kept.old=PNG old",
                                               "com.kept.failing=PNG kept", "com.new=PNG new",
                                               "com.kept.old=PNG newer"}));
    std::string png;
    ASSERT_TRUE(cache.load("com.kept.old", png));
    EXPECT_EQ(png, "PNG newer");
    ASSERT_TRUE(cache.load("com.new", png));
    EXPECT_FALSE(cache.load("com.without", png));
    // Stopped: nothing more is asked of the phone.
    stop = true;
    int asked = 0;
    LoadAppIcons(7, ids, cache, [&](uint32_t, const std::string &, std::string &) { return ++asked, 0; }, stop,
                 [](size_t, const std::string &) {});
    EXPECT_EQ(asked, 0);
}

// Each way a copy off the phone ends, in the words of the tab it was started from: 导出 (照片) or
// 下载 (文件); files the phone refused are never reported as a plain success.
TEST(FilesText, EveryEndOfAnExportDownloadOrUploadSaysWhatHappened)
{
    ExportResult done;
    done.copied = 3;
    done.alreadyThere = 1;
    ExportResult refused = done;
    refused.refused = {"/DCIM/100APPLE/IMG_0009.JPG"};
    ExportResult unconverted = done;
    unconverted.converted = 1;
    unconverted.notConverted = 2;
    ExportResult cancelled = done;
    cancelled.outcome = ExportOutcome::Cancelled;
    ExportResult full = done;
    full.outcome = ExportOutcome::Failed;
    full.problem = ExportProblem::DiskFull;
    full.failedFile = "a.mov";
    ExportResult locked;
    locked.outcome = ExportOutcome::Failed;
    locked.problem = ExportProblem::PhoneError;
    locked.code = kAMDPasswordProtectedError;
    struct Case {
        ExportResult result;
        CopyKind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {done, CopyKind::Export, "导出完成: 复制 3 个, 已存在跳过 1 个"},
        {done, CopyKind::Download, "下载完成: 下载 3 个, 已存在跳过 1 个"},
        {refused, CopyKind::Download, "下载结束, 有文件未能下载: 下载 3 个, 已存在跳过 1 个, 手机拒绝读取 1 个(/DCIM/100APPLE/IMG_0009.JPG)"},
        {unconverted, CopyKind::Export, "导出结束, 有文件未能导出: 复制 3 个, 已存在跳过 1 个, HEIC 另存 JPEG 1 个, HEIC 另存 JPEG 失败 2 个"},
        {cancelled, CopyKind::Export, "已取消导出: 复制 3 个, 已存在跳过 1 个。未完成的文件没有留下,下次导出会重新复制"},
        {cancelled, CopyKind::Download, "已取消下载: 下载 3 个, 已存在跳过 1 个。未完成的文件没有留下,下次下载会重新复制"},
        {full, CopyKind::Download, "下载中断(电脑磁盘空间已满),停在 a.mov: 下载 3 个, 已存在跳过 1 个。已复制的文件完整保留,再次下载会从未完成的文件继续"},
        // Stopped before the first file (the phone locked): no "停在" without a file.
        {locked, CopyKind::Export, "导出中断(手机已锁屏,请解锁后重试): 复制 0 个。已复制的文件完整保留,再次导出会从未完成的文件继续"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ExportResultText(c.result, c.kind), c.text);

    UploadResult up;
    up.uploaded = 2;
    EXPECT_EQ(UploadResultText(up), "上传完成: 上传 2 个文件");
    UploadResult upCancelled = up;
    upCancelled.cancelled = true;
    EXPECT_EQ(UploadResultText(upCancelled), "已取消上传: 上传 2 个文件。未完成的文件没有留在手机上");
    UploadResult upFull = up;
    upFull.code = kAfcNoSpaceLeft;
    upFull.failedFile = "b.pdf";
    EXPECT_EQ(UploadResultText(upFull), "上传中断(手机存储空间不足): 上传 2 个文件, 停在 b.pdf");
    UploadResult unreadable = up;
    unreadable.localUnreadable = true;
    unreadable.failedFile = "c.doc";
    EXPECT_EQ(UploadResultText(unreadable), "上传中断(无法读取电脑上的文件): 上传 2 个文件, 停在 c.doc");
}

} // namespace
