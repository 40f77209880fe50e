// The app manager on the virtual iPhone against Debian's ideviceinstaller in the same run:
//  1. listing 300 apps with both disk-usage attributes in one Browse, no icons (BrowseApps on the
//     program's connected device; ideviceinstaller -l, a whole process with its own handshake),
//     median of 20 each;
//  2. installing a 200 MB package (the window's install: check, upload over AFC, Install, staged file
//     removed; ideviceinstaller -i), median of 3 each, with MB/s;
//  3. the window thread's longest stall during our install: the longest gap between ticks of a 1 ms
//     Qt timer on the window thread, with the window showing the 300 apps and their icons; beside it
//     the same timer's longest gap on the idle window thread in the same run (what the machine itself
//     costs).
// The window thread waits for events as the program's event loop does (it does not spin: a spinning
// loop takes a core from the upload on a two-core machine and made our install look three times
// slower than it is).
// Lives beside the program (build/<preset>/bin), so it finds the device libraries as the program does.
#include "apps/app_manager_window.h"
#include "apps/ipa_check.h"
#include "device/afc_connection.h"
#include "device/app_services.h"
#include "platform/archive/local_file.h"
#include "program_bench_support.h"

#include <QTimer>
#include <zip.h>

using namespace bench;

namespace {

double commandMs(const std::string &command)
{
    const auto t0 = Clock::now();
    const int rc = std::system(command.c_str());
    if (rc != 0)
        std::fprintf(stderr, "%s: exit %d\n", command.c_str(), rc);
    return ms(Clock::now() - t0);
}

// A package of about `megabytes` MB: Info.plist and one stored (uncompressed) file of filler bytes.
bool writeBigIpa(const std::string &path, int megabytes)
{
    int error = 0;
    zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        return false;
    static const std::string info =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleIdentifier</key><string>com.example.big</string><key>CFBundleDisplayName</key><string>Big</string>"
        "<key>CFBundleShortVersionString</key><string>1.0</string><key>CFBundleVersion</key><string>1</string>"
        "<key>CFBundleExecutable</key><string>Big</string><key>MinimumOSVersion</key><string>12.0</string>"
        "<key>UIDeviceFamily</key><array><integer>1</integer></array></dict></plist>\n";
    static std::string filler;
    filler.resize(static_cast<size_t>(megabytes) * 1024 * 1024);
    uint32_t x = 12345;
    for (char &c : filler) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    zip_file_add(archive, "Payload/Big.app/Info.plist", zip_source_buffer(archive, info.data(), info.size(), 0), 0);
    const zip_int64_t big =
        zip_file_add(archive, "Payload/Big.app/Big", zip_source_buffer(archive, filler.data(), filler.size(), 0), 0);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(big), ZIP_CM_STORE, 0);
    return zip_close(archive) == 0;
}

} // namespace

int main()
{
    kelm::test::VirtualIphone phone;
    MainWindow *w = startProgram(phone, "kelm-apps-bench-home");
    if (!w)
        return 1;
    const std::string udid = phone.plug("apps-300.json");
    if (!waitForLog(*w, "创建连接成功"))
        return 2;
    const auto settled = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < settled)
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    const uint32_t device = gDeviceContext->deviceHandle.load();
    const std::string env = "USBMUXD_SOCKET_ADDRESS=" + phone.usbmuxdAddress() + " ";

    // 1. Listing.
    std::vector<double> ours, theirs;
    for (int i = 0; i < 20; ++i) {
        size_t count = 0;
        const auto t0 = Clock::now();
        const int32_t r = BrowseApps(device, false, true, [&](const std::vector<AppRecord> &page, int64_t, int64_t) {
            count += page.size();
            return true;
        }, nullptr);
        ours.push_back(ms(Clock::now() - t0));
        if (r != 0 || count != 300) {
            std::fprintf(stderr, "listing gave %d, %zu apps\n", r, count);
            return 3;
        }
        theirs.push_back(commandMs(env + "ideviceinstaller -u " + udid + " -l > /dev/null"));
    }
    const double listOurs = median(ours), listTheirs = median(theirs);
    std::printf("list 300 apps with sizes: ours %.2f ms, ideviceinstaller -l %.2f ms, ratio %.2f\n", listOurs,
                listTheirs, listOurs / listTheirs);

    // 2 and 3. Installing 200 MB.
    const std::string ipa = std::string(std::getenv("HOME")) + "/big.ipa";
    if (!writeBigIpa(ipa, 200))
        return 4;
    const double megabytes = static_cast<double>(std::filesystem::file_size(ipa)) / (1024.0 * 1024.0);
    AppManagerWindow window(device, "18.4.1", "iPhone", "bench");
    window.window.show();
    // The longest gap between ticks of a 1 ms timer while `running` holds.
    const auto longestGap = [](const std::function<bool()> &running) {
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        auto last = Clock::now();
        double longest = 0;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            longest = std::max(longest, ms(now - last));
            last = now;
        });
        ticker.start(1);
        last = Clock::now();
        while (running())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ticker.stop();
        return longest;
    };
    // The window as a user has it: the 300 apps listed, their icons fetched in the background.
    const auto r0 = Clock::now();
    window.refresh();
    const double listStall = longestGap([&] { return window.busy(); });
    const double listed = ms(Clock::now() - r0);
    const double iconStall = longestGap([&] { return window.fetchingIcons(); });
    std::printf("window: 300 apps listed in %.0f ms (window thread's longest stall %.1f ms), %d icons shown after "
                "%.0f ms (longest stall meanwhile %.1f ms)\n",
                listed, listStall, window.iconsShown(), ms(Clock::now() - r0), iconStall);

    std::vector<double> installOurs, installTheirs, stalls, idleStalls;
    for (int i = 0; i < 3; ++i) {
        const auto idleEnd = Clock::now() + std::chrono::seconds(2);
        idleStalls.push_back(longestGap([&] { return Clock::now() < idleEnd; }));
        const auto t0 = Clock::now();
        window.install(ipa);
        stalls.push_back(longestGap([&] { return window.busy(); }));
        installOurs.push_back(ms(Clock::now() - t0));
        if (window.标签_状态.caption().rfind("安装完成", 0) != 0) {
            std::fprintf(stderr, "our install did not complete\n");
            return 5;
        }
        installTheirs.push_back(commandMs(env + "ideviceinstaller -u " + udid + " -i " + ipa + " > /dev/null 2>&1"));
    }
    const double installOursMs = median(installOurs), installTheirsMs = median(installTheirs);
    std::printf("install %.0f MB: ours %.0f ms (%.1f MB/s), ideviceinstaller -i %.0f ms (%.1f MB/s), ratio %.2f\n",
                megabytes, installOursMs, megabytes / (installOursMs / 1000), installTheirsMs,
                megabytes / (installTheirsMs / 1000), installOursMs / installTheirsMs);
    std::printf("window thread longest stall during our install: %.1f ms (largest of 3 runs: %.1f ms); "
                "idle window thread, same timer: %.1f ms (largest %.1f ms)\n",
                median(stalls), *std::max_element(stalls.begin(), stalls.end()), median(idleStalls),
                *std::max_element(idleStalls.begin(), idleStalls.end()));

    const auto c0 = Clock::now();
    const IpaCheck check = CheckIpa(ipa, "18.4.1", "iPhone");
    std::printf("of which the package check: %.0f ms (%s)\n", ms(Clock::now() - c0), check.ok ? "ok" : "refused");
    // Where our install's time goes: the upload alone (4 MiB blocks over the library's AFC).
    std::vector<double> uploads, installs;
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<AfcConnection> afc;
        platform::archive::FileReader reader;
        uint64_t file = 0;
        if (!reader.open(ipa) || AfcConnection::openMedia(device, afc) != 0 ||
            afc->openFile("PublicStaging/bench.ipa", AfcOpenMode::WriteNew, file) != 0)
            return 6;
        std::string block(4 * 1024 * 1024, '\0');
        const auto t0 = Clock::now();
        for (int64_t got; (got = reader.read(block.data(), block.size())) > 0;)
            afc->write(file, block.data(), static_cast<uint64_t>(got));
        afc->closeFile(file);
        uploads.push_back(ms(Clock::now() - t0));
        AppFailure failure;
        const auto i0 = Clock::now();
        const int32_t installed = InstallApp(device, "PublicStaging/bench.ipa", "com.example.big", {}, nullptr, failure);
        installs.push_back(ms(Clock::now() - i0));
        if (installed != 0)
            std::fprintf(stderr, "install alone: %d\n", installed);
        afc->remove("PublicStaging/bench.ipa");
    }
    std::printf("of which Install alone (staged package): %.0f ms\n", median(installs));
    std::printf("of which the upload alone: %.0f ms (%.1f MB/s)\n", median(uploads), megabytes / (median(uploads) / 1000));
    std::filesystem::remove(ipa);
    return 0;
}
