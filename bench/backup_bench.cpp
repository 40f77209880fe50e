// Backup on the virtual iPhone (5,000 files, 500 MB, no passcode wait), in one run:
//  - a full backup through the 备份与恢复 window of the started program against Debian's
//    `idevicebackup2 backup --full` of the same phone (goal: ours ≤ 1.0× theirs);
//  - an incremental backup after 1 % of the files changed, against our full one (goal ≤ 0.1×), with
//    idevicebackup2's incremental beside it;
//  - the window thread's longest stall during our backups: the longest gap between ticks of a 1 ms
//    timer on the window thread (goal < 50 ms), with what the window thread did in that gap: the
//    processor time it used, how often it slept (waiting for events, or blocked) and how often it was
//    only pushed off the processor by other programs (on a shared machine that can be a whole gap).
// Lives beside the program (build/<preset>/bin), so it finds the device libraries as the program does.
#include "program_bench_support.h"
#include "backup/backup_window.h"
#include "platform/ui/timer.h"

#include <ctime>
#include <sys/resource.h>

using namespace bench;

namespace {

constexpr char kPhone[] = "00008101-0016AB2C3D4EBA04";

double gMaxGapMs = 0;
Clock::time_point gLastTick;
// The window thread during the longest gap: processor time, waits, and times it was preempted.
double gMaxGapCpuMs = 0;
long gMaxGapWaits = 0;
long gMaxGapPreempted = 0;

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void onTick()
{
    static double lastCpu = 0;
    static rusage last{};
    const auto now = Clock::now();
    const double cpu = threadCpuMs();
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const double gap = ms(now - gLastTick);
    if (gap > gMaxGapMs) {
        gMaxGapMs = gap;
        gMaxGapCpuMs = cpu - lastCpu;
        gMaxGapWaits = usage.ru_nvcsw - last.ru_nvcsw;
        gMaxGapPreempted = usage.ru_nivcsw - last.ru_nivcsw;
    }
    gLastTick = now;
    lastCpu = cpu;
    last = usage;
}

// Runs one backup through the window; its duration in ms, or a negative value when it failed.
double windowBackup(BackupWindow &bw)
{
    bw.StartBackup();
    if (!bw.job)
        return -1;
    const auto t0 = Clock::now();
    gLastTick = t0;
    // Waits for events as the program's own event loop does (the ticker brings one every
    // millisecond), so the window thread takes no more processor time than the program would.
    while (bw.job)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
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
    ticker.onTick(onTick);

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
    std::printf("window thread: longest gap between ticks of a 1 ms timer during our backups %.1f ms (in it the window "
                "thread ran %.1f ms, slept %ld times, was preempted %ld times)\n",
                gMaxGapMs, gMaxGapCpuMs, gMaxGapWaits, gMaxGapPreempted);
    CloseBackupWindow();
    std::filesystem::remove_all(peerFolder);
    std::fflush(stdout);
    phone.stop();
    std::_Exit(oursFull > 0 && oursIncremental > 0 && peerFull > 0 ? 0 : 4);
}
