// Backup on the virtual iPhone (5,000 files, 500 MB, no passcode wait), in one run:
//  - a full backup through the 备份与恢复 window of the started program against Debian's
//    `idevicebackup2 backup --full` of the same phone (goal: ours ≤ 1.0× theirs);
//  - an incremental backup after 1 % of the files changed, against our full one (goal ≤ 0.1×), with
//    idevicebackup2's incremental beside it;
//  - the window thread's longest stall during our backups: the longest gap between ticks of a 1 ms
//    timer on the window thread (goal < 50 ms).
// Lives beside the program (build/<preset>/bin), so it finds the device libraries as the program does.
#include "program_bench_support.h"
#include "backup/backup_window.h"
#include "platform/ui/timer.h"

using namespace bench;

namespace {

constexpr char kPhone[] = "00008101-0016AB2C3D4EBA04";

double gMaxGapMs = 0;
Clock::time_point gLastTick;

// Runs one backup through the window; its duration in ms, or a negative value when it failed.
double windowBackup(BackupWindow &bw)
{
    bw.StartBackup();
    if (!bw.job)
        return -1;
    const auto t0 = Clock::now();
    gLastTick = t0;
    while (bw.job)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double took = ms(Clock::now() - t0);
    return bw.lastOutcome.find("备份完成") == std::string::npos ? -took : took;
}

double peerBackup(const std::string &folder, bool full)
{
    std::filesystem::create_directories(folder);
    const auto t0 = Clock::now();
    const std::string command = std::string("idevicebackup2 -u ") + kPhone + " backup " + (full ? "--full " : "") +
                                "'" + folder + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return -1;
    return ms(Clock::now() - t0);
}

} // namespace

int main()
{
    kelm::test::VirtualIphone phone;
    MainWindow *w = startProgram(phone, "kelm-backup-bench-home");
    if (!w)
        return 1;
    if (phone.plug(kelm::test::VirtualIphone::profilePath("backup-bench-iphone.json")) != kPhone)
        return 2;
    if (!waitForLog(*w, "已成功获取"))
        return 2;
    w->按钮_备份与恢复.click();
    BackupWindow *bw = CurrentBackupWindow();
    if (!bw)
        return 3;
    platform::ui::Timer ticker(bw->window, "stall_ticker", 1);
    ticker.onTick([] {
        const auto now = Clock::now();
        gMaxGapMs = std::max(gMaxGapMs, ms(now - gLastTick));
        gLastTick = now;
    });

    const std::string peerFolder = (std::filesystem::temp_directory_path() / "kelm-backup-bench-peer").string();
    std::filesystem::remove_all(peerFolder);
    const double peerFull = peerBackup(peerFolder, true);
    const double oursFull = windowBackup(*bw);
    phone.send(std::string("backupchange ") + kPhone + " 50"); // 1 % of 5,000 files
    const double oursIncremental = windowBackup(*bw);
    phone.send(std::string("backupchange ") + kPhone + " 50");
    const double peerIncremental = peerBackup(peerFolder, false);
    ticker.setPeriod(0);

    std::printf("full backup, 5000 files / 500 MB:  ours %.0f ms, idevicebackup2 --full %.0f ms, ratio %.2f\n", oursFull,
                peerFull, peerFull > 0 ? oursFull / peerFull : 0.0);
    std::printf("incremental, 1%% of files changed:  ours %.0f ms (%.3f x our full), idevicebackup2 %.0f ms\n",
                oursIncremental, oursFull > 0 ? oursIncremental / oursFull : 0.0, peerIncremental);
    std::printf("window thread: longest gap between ticks of a 1 ms timer during our backups %.1f ms\n", gMaxGapMs);
    CloseBackupWindow();
    std::filesystem::remove_all(peerFolder);
    std::fflush(stdout);
    phone.stop();
    std::_Exit(oursFull > 0 && oursIncremental > 0 && peerFull > 0 ? 0 : 4);
}
