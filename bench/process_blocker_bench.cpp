// The cost of one blocker tick: a walk of the process table that finds no "i4Tools.exe", with 1,000
// extra processes running. Two references in the same run: `pgrep -x i4Tools.exe` on the same table,
// and the floor, a bare walk that opens and reads every process's command name (what a tick cost when
// every name was read at every tick). Prints the ratios tick/floor and pgrep/tick, and the cost of the
// very first walk (nothing known of any process yet).
//   process_blocker_bench [--benchmark_... options]
// Each benchmark runs five times, interleaved at random with the others (so a change in the machine's
// load falls on all of them alike); the ratios use the medians.
//
// Ticks back to back re-read almost nothing (the names are read again by age, a slice per 10 ms), so
// they flatter a tick. The figure that counts is paced as the timers run: a tick every 10 ms for one
// second, the mean of its ticks, against the floor walk paced the same way in alternate seconds; and
// with both repeat boxes ticked, one walk for both names every 10 ms, counted per timer tick (two);
// the boxes keep the name files open (the table is told the walks repeat), a button does not.
#include "commands/process_termination.h"
#include "tests/testsupport/filler_processes.h"
#include "platform/process/process.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string_view>
#include <thread>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kExtraProcesses = 1000;

int CountProcesses()
{
    int n = 0;
    DIR *dir = ::opendir("/proc");
    while (const dirent *e = ::readdir(dir))
        n += e->d_name[0] >= '1' && e->d_name[0] <= '9';
    ::closedir(dir);
    return n;
}

// The floor: what any walk that looks at each process's name must do at the least.
int FloorWalk()
{
    DIR *dir = ::opendir("/proc");
    if (!dir)
        return 0;
    const int procFd = ::dirfd(dir);
    char path[48];
    char buffer[64];
    int read = 0;
    while (const dirent *e = ::readdir(dir)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        std::snprintf(path, sizeof path, "%.20s/comm", e->d_name);
        const int fd = ::openat(procFd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        read += ::read(fd, buffer, sizeof buffer) > 0;
        ::close(fd);
    }
    ::closedir(dir);
    return read;
}

// Listing the table alone, without reading anything of the processes: the share of the floor that
// no per-process saving can remove.
void BM_ListOnly(benchmark::State &state)
{
    for (auto _ : state) {
        DIR *dir = ::opendir("/proc");
        int n = 0;
        while (const dirent *e = ::readdir(dir))
            n += e->d_name[0] >= '1' && e->d_name[0] <= '9';
        ::closedir(dir);
        benchmark::DoNotOptimize(n);
    }
}

void BM_FloorWalk(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(FloorWalk());
    state.counters["processes"] = CountProcesses();
}

void BM_BlockerTick(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(TerminateProcessByName("i4Tools.exe"));
    state.counters["processes"] = CountProcesses();
}

void BM_Pgrep(benchmark::State &state)
{
    std::string pgrep = "/usr/bin/pgrep";
    std::string x = "-x";
    std::string name = "i4Tools.exe";
    char *argv[] = {pgrep.data(), x.data(), name.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("pgrep cannot be started");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::posix_spawn_file_actions_destroy(&actions);
}

BENCHMARK(BM_ListOnly)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_FloorWalk)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_BlockerTick)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(5);
BENCHMARK(BM_Pgrep)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(5);

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            // One run per benchmark, or the median of its repetitions.
            if ((run.run_type == Run::RT_Iteration && run.iterations > 0) ||
                (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")) {
                perIteration[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpuPerIteration[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
    }
    // In the benchmark's unit (microseconds): elapsed, and this process's CPU time.
    std::map<std::string, double> perIteration;
    std::map<std::string, double> cpuPerIteration;
};

double ThreadCpuMicroseconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct Paced {
    double elapsedUs = 0; // mean per call
    double cpuUs = 0;
    double intervalMs = 0; // mean from one call's start to the next's: 10 unless calls run late
};

// Calls `work` every 10 ms for one second, as a timer would; the mean elapsed and CPU time per call.
Paced PacedSecond(const std::function<void()> &work)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kTicks = 100;
    double elapsed = 0;
    double cpu = 0;
    const auto first = Clock::now();
    auto next = first;
    auto lastStart = first;
    for (int i = 0; i < kTicks; ++i) {
        next += std::chrono::milliseconds(10);
        const double cpu0 = ThreadCpuMicroseconds();
        const auto t0 = Clock::now();
        lastStart = t0;
        work();
        elapsed += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        cpu += ThreadCpuMicroseconds() - cpu0;
        std::this_thread::sleep_until(next);
    }
    return {elapsed / kTicks, cpu / kTicks,
            std::chrono::duration<double, std::milli>(lastStart - first).count() / (kTicks - 1)};
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One way of walking, paced as a timer runs it; the medians over the rounds.
struct PacedVariant {
    const char *label;
    bool repeating;             // kept name files, as while a repeat box is ticked
    int timerTicksPerWalk;      // both boxes ticked: one walk serves two timer ticks
    std::function<void()> walk;
    std::vector<double> elapsedUs, cpuUs, gapMs;
};

// Five paced seconds each of the floor walk and of the blocker's walks, in turn; prints the medians
// and their ratios to the floor. The boxes' walks run with the name files kept (as the repeat timers
// run them), and once more without (as a button's single call reads them).
void ReportPacedTicks()
{
    const std::string_view both[] = {"i4Tools.exe", "iTunes.exe"};
    const auto one = [] { benchmark::DoNotOptimize(TerminateProcessByName("i4Tools.exe")); };
    const auto two = [&both] {
        bool ended[2];
        platform::process::terminateFirstProcessesNamed(both, ended);
    };
    std::vector<PacedVariant> variants = {
        {"floor walk, every name read:", false, 1, [] { benchmark::DoNotOptimize(FloorWalk()); }, {}, {}, {}},
        {"one box ticked:", true, 1, one, {}, {}, {}},
        {"both boxes ticked, per timer tick:", true, 2, two, {}, {}, {}},
        {"one box, no kept files:", false, 1, one, {}, {}, {}},
        {"both boxes, no kept files, per tick:", false, 2, two, {}, {}, {}},
    };
    for (int round = 0; round < 5; ++round)
        for (PacedVariant &v : variants) {
            platform::process::setRepeatedWalks(v.repeating);
            const Paced p = PacedSecond(v.walk);
            v.elapsedUs.push_back(p.elapsedUs / v.timerTicksPerWalk);
            v.cpuUs.push_back(p.cpuUs / v.timerTicksPerWalk);
            v.gapMs.push_back(p.intervalMs);
        }
    platform::process::setRepeatedWalks(false);

    const double floor = Median(variants[0].elapsedUs), floorCpu = Median(variants[0].cpuUs);
    std::printf("paced, a walk every 10 ms for 1 s, median of 5 seconds (elapsed / CPU per timer tick):\n");
    for (const PacedVariant &v : variants) {
        std::printf("  %-38s %8.0f us  %8.0f us", v.label, Median(v.elapsedUs), Median(v.cpuUs));
        if (&v != &variants[0])
            std::printf("   tick / floor %.3f elapsed, %.3f CPU", Median(v.elapsedUs) / floor,
                        Median(v.cpuUs) / floorCpu);
        std::printf("   %.1f ms between walks\n", Median(v.gapMs));
    }
    std::printf("  goal: tick / floor <= 0.25. Between walks: 10 ms when the machine keeps up (later walks each\n"
                "  read more, as the names are read again by age)\n");
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    FillerProcesses fillers(kExtraProcesses);
    std::printf("extra processes: %zu, processes in the table: %d\n", fillers.size(), CountProcesses());

    const auto start = std::chrono::steady_clock::now();
    TerminateProcessByName("i4Tools.exe");
    const double first = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    std::printf("first walk (nothing remembered yet): %.0f us\n", first);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double floor = reporter.perIteration["BM_FloorWalk"];
    const double tick = reporter.perIteration["BM_BlockerTick"];
    const double pgrep = reporter.perIteration["BM_Pgrep"];
    const double floorCpu = reporter.cpuPerIteration["BM_FloorWalk"];
    const double tickCpu = reporter.cpuPerIteration["BM_BlockerTick"];
    if (floor > 0 && tick > 0)
        std::printf("back to back: tick / floor %.2f elapsed, %.2f CPU\n", tick / floor, tickCpu / floorCpu);
    if (tick > 0 && pgrep > 0)
        std::printf("pgrep / tick: %.1f elapsed (pgrep is a process of its own)\n", pgrep / tick);
    ReportPacedTicks();
    return 0;
}
