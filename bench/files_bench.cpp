// 照片与文件 on the virtual iPhone, in one run:
//  - exporting 1 GiB (16 videos of 64 MiB) with the program's export against a plain libimobiledevice
//    loop (afc_file_read with 4 MiB reads into files), the same files and the same fsync policy (each
//    file synced before the next), alternating, two rounds each; MB/s and the ratio;
//  - the window thread's longest stall while the 照片 tab loads the thumbnails of a 2,000-item camera
//    roll (cold cache), as the longest gap between ticks of a 1 ms timer on the window thread.
// Lives beside the program (build/<preset>/bin), so it finds the device libraries as the program does.
#include "program_bench_support.h"

#include "device/afc_connection.h"
#include "files/camera_roll.h"
#include "files/files_window.h"
#include "files/photo_export.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>

#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace bench;
namespace fs = std::filesystem;

namespace {

constexpr int kVideos = 16;
constexpr size_t kVideoSize = 64u * 1024 * 1024;
constexpr int kRoll = 2000;

std::string readAll(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A profile over `tree`, served in place, from the files phone's values.
std::string writeProfile(const fs::path &dir, const std::string &name, const fs::path &tree, const std::string &udid)
{
    std::string text = readAll(kelm::test::VirtualIphone::profilePath("files-iphone.json"));
    const std::string from = "\"tree\": \"files-iphone/media\"";
    text.replace(text.find(from), from.size(), "\"inPlace\": true, \"tree\": \"" + tree.string() + "\"");
    // The app folders are named relative to the shipped profile's folder.
    const std::string shipped = kelm::test::VirtualIphone::profilePath("files-iphone");
    for (size_t at = text.find("\"files-iphone/"); at != std::string::npos; at = text.find("\"files-iphone/", at + 1))
        text.replace(at + 1, std::string("files-iphone").size(), shipped);
    const std::string oldUdid = "00008101-000A1C2E3F405A1E";
    for (size_t at = text.find(oldUdid); at != std::string::npos; at = text.find(oldUdid, at + 1))
        text.replace(at, oldUdid.size(), udid);
    const fs::path path = dir / name;
    std::ofstream(path) << text;
    return path.string();
}

double peerExport(const std::string &udid, const std::vector<ExportFile> &files, const fs::path &target)
{
    idevice_t device = nullptr;
    afc_client_t afc = nullptr;
    if (idevice_new_with_options(&device, udid.c_str(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
        return -1;
    if (const afc_error_t e = afc_client_start_service(device, &afc, "bench"); e != AFC_E_SUCCESS) {
        std::fprintf(stderr, "afc_client_start_service: %d\n", static_cast<int>(e));
        return -1;
    }
    std::vector<char> buffer(4u * 1024 * 1024);
    const auto t0 = Clock::now();
    for (const ExportFile &f : files) {
        uint64_t handle = 0;
        if (const afc_error_t e = afc_file_open(afc, f.devicePath.c_str(), AFC_FOPEN_RDONLY, &handle); e != AFC_E_SUCCESS) {
            std::fprintf(stderr, "afc_file_open: %d\n", static_cast<int>(e));
            return -1;
        }
        fs::create_directories(target / f.folder);
        const int fd = ::open((target / f.folder / f.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (;;) {
            uint32_t got = 0;
            if (const afc_error_t e = afc_file_read(afc, handle, buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
                e != AFC_E_SUCCESS) {
                std::fprintf(stderr, "afc_file_read: %d\n", static_cast<int>(e));
                return -1;
            }
            if (got == 0)
                break;
            if (::write(fd, buffer.data(), got) != static_cast<ssize_t>(got))
                return -1;
        }
        ::fsync(fd);
        ::close(fd);
        afc_file_close(afc, handle);
    }
    const double seconds = ms(Clock::now() - t0) / 1000;
    afc_client_free(afc);
    idevice_free(device);
    return seconds;
}

double ourExport(uint32_t handle, const std::vector<ExportFile> &files, const fs::path &target)
{
    std::unique_ptr<AfcConnection> afc;
    if (AfcConnection::openMedia(handle, afc) != 0)
        return -1;
    std::atomic<bool> cancel{false};
    ExportOptions options;
    options.targetFolder = target.string();
    const auto t0 = Clock::now();
    const ExportResult r = ExportFiles(*afc, files, options, {}, cancel);
    const double seconds = ms(Clock::now() - t0) / 1000;
    if (r.outcome != ExportOutcome::Done || r.copied != files.size())
        std::fprintf(stderr, "export: outcome %d, copied %zu, problem %d, code %d\n", static_cast<int>(r.outcome),
                     r.copied, static_cast<int>(r.problem), r.code);
    return r.outcome == ExportOutcome::Done && r.copied == files.size() ? seconds : -1;
}

} // namespace

int main()
{
    kelm::test::VirtualIphone phone;
    MainWindow *w = startProgram(phone, "kelm-files-bench-home");
    if (!w)
        return 1;
    const fs::path scratch = fs::temp_directory_path() / "kelm-files-bench";
    fs::remove_all(scratch);

    // 1 GiB of videos.
    const fs::path videos = scratch / "videos";
    fs::create_directories(videos / "DCIM" / "100APPLE");
    {
        std::string block(kVideoSize, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (int i = 0; i < kVideos; ++i) {
            block[0] = static_cast<char>(i);
            std::ofstream(videos / "DCIM" / "100APPLE" / ("IMG_" + std::to_string(1000 + i) + ".MOV"), std::ios::binary)
                .write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    const std::string videoUdid = "00008101-000A1C2E3F40BE01";
    const std::string udid = phone.plug(writeProfile(scratch, "videos.json", videos, videoUdid));
    if (udid.empty() || !waitForLog(*w, "创建连接成功")) {
        std::fprintf(stderr, "plug: %s\n", phone.lastError().c_str());
        return 2;
    }
    const uint32_t handle = gDeviceContext->deviceHandle.load();
    std::vector<ExportFile> files;
    for (int i = 0; i < kVideos; ++i) {
        const std::string name = "IMG_" + std::to_string(1000 + i) + ".MOV";
        files.push_back({"/DCIM/100APPLE/" + name, "100APPLE", name, kVideoSize, 0});
    }
    std::vector<double> ours, peer;
    for (int round = 0; round < 2; ++round) {
        fs::remove_all(scratch / "out");
        peer.push_back(peerExport(udid, files, scratch / "out"));
        fs::remove_all(scratch / "out");
        ours.push_back(ourExport(handle, files, scratch / "out"));
    }
    fs::remove_all(scratch / "out");
    const double mib = kVideos * (kVideoSize / (1024.0 * 1024));
    const double ourBest = *std::min_element(ours.begin(), ours.end());
    const double peerBest = *std::min_element(peer.begin(), peer.end());
    if (ourBest <= 0 || peerBest <= 0) {
        std::fprintf(stderr, "an export failed: ours %.2f s, peer %.2f s\n", ourBest, peerBest);
        return 3;
    }
    std::printf("export of %.0f MiB (%d files, fsync each)\n", mib, kVideos);
    std::printf("  KelmTools export        %.1f MB/s (best of %zu: %.2f s)\n", mib / ourBest, ours.size(), ourBest);
    std::printf("  afc_file_read 4 MiB loop %.1f MB/s (best of %zu: %.2f s)\n", mib / peerBest, peer.size(), peerBest);
    std::printf("  ratio (ours / libimobiledevice) %.2f\n", peerBest / ourBest);
    phone.unplug(udid);
    waitForLog(*w, "设备断开连接");
    fs::remove_all(videos);

    // A 2,000-item camera roll of small JPEGs, thumbnails from a cold cache.
    const fs::path roll = scratch / "roll";
    const std::string jpeg = readAll(fs::path(kelm::test::VirtualIphone::profilePath("files-iphone")) / "media" /
                                     "DCIM" / "100APPLE" / "IMG_0001.JPG");
    for (int i = 0; i < kRoll; ++i) {
        const fs::path folder = roll / "DCIM" / (std::to_string(100 + i / 500) + "APPLE");
        fs::create_directories(folder);
        std::ofstream(folder / ("IMG_" + std::to_string(i) + ".JPG"), std::ios::binary) << jpeg;
    }
    w->编辑框_log.setCaption("");
    const std::string rollUdid = phone.plug(writeProfile(scratch, "roll.json", roll, "00008101-000A1C2E3F40BE02"));
    if (rollUdid.empty() || !waitForLog(*w, "创建连接成功"))
        return 4;
    fs::remove_all(FilesWindow::thumbnailCacheFolder());
    auto last = Clock::now();
    double longest = 0;
    double longestAt = 0; // ms since the click
    size_t itemsThen = 0;
    const FilesWindow *watched = nullptr;
    Clock::time_point clicked;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        if (ms(now - last) > longest) {
            longest = ms(now - last);
            longestAt = ms(last - clicked);
            itemsThen = watched ? watched->cameraItems().size() : 0;
        }
        last = now;
    });
    // The same timer with nothing to do for 3 s: the machine's own scheduling gaps, for comparison.
    last = Clock::now();
    tick.start();
    for (const auto idleStart = Clock::now(); ms(Clock::now() - idleStart) < 3000;)
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    tick.stop();
    const double idleLongest = longest;
    longest = 0;
    const auto t0 = Clock::now();
    clicked = t0;
    w->按钮_照片与文件.click();
    FilesWindow *files_ = OpenedFilesWindow();
    watched = files_;
    last = Clock::now();
    tick.start();
    // Scrolls down the grid as a user would, a screen at a time, until every thumbnail is shown.
    int tile = 0;
    auto nextScroll = Clock::now();
    while (files_->thumbnailsShown() < kRoll) {
        if (ms(Clock::now() - t0) > 600000)
            return 5;
        QApplication::processEvents(QEventLoop::AllEvents, 1);
        // The next screen once what is on this one has arrived.
        if (!files_->cameraItems().empty() && Clock::now() >= nextScroll && files_->thumbnailsShown() >= tile) {
            files_->网格_照片.scrollToTile(std::min(tile, kRoll - 1));
            tile += 24;
            nextScroll = Clock::now() + std::chrono::milliseconds(10);
        }
    }
    tick.stop();
    std::printf("2,000 thumbnails (cold cache) in %.1f s; window thread's longest stall %.1f ms (1 ms timer), "
                "%.0f ms after the click, %zu items shown by then\n",
                ms(Clock::now() - t0) / 1000, longest, longestAt, itemsThen);
    std::printf("  the same timer on the idle window thread for 3 s: longest gap %.1f ms\n", idleLongest);
    CloseFilesWindows();
    fs::remove_all(scratch);
    return 0;
}
