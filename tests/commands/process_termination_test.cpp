// Ending a process by name, with real processes: copies of /bin/sleep (and of a probe program that
// calls the routine itself) under the names the blocker looks for, native or as Wine shows them.
#include "commands/process_termination.h"
#include "named_process.h"
#include "platform/process/process.h"
#include "platform/shell/open.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

extern char **environ;

namespace {

using commandstest::NamedProcesses;

// The calls in the process of the test, walked both ways: each name read with an open, a read and a
// close, as a button's single call does, and through the name files kept open while a repeat box is
// ticked. Every rule holds alike.
class TerminateWalkTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { SetTerminationRepeating(GetParam()); }
    void TearDown() override { SetTerminationRepeating(false); }
};

INSTANTIATE_TEST_SUITE_P(NameFiles, TerminateWalkTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "KeptOpen" : "OpenedEachTime";
                         });

TEST_P(TerminateWalkTest, MatchesTheCommandNameOrTheLastComponentOfTheFirstArgument)
{
    const struct {
        const char *file;  // the program file's name: the kernel's command name
        const char *argv0; // empty: the file's path
        const char *wanted;
        bool ends;
    } cases[] = {
        {"i4Tools.exe", "", "i4Tools.exe", true},
        {"ITUNES.EXE", "", "itunes.exe", true},
        {"ITUNES.EXE", "", "iTunes.exe", true},
        {"iTunes.exe", "", "ITUNES.EXE", true},
        // Wine: the command name is the loader's, the first argument the Windows path.
        {"wine-preloader", "C:\\Program Files\\i4Tools7\\i4Tools.exe", "i4Tools.exe", true},
        {"wine64-preloade", "Z:\\opt\\iTunes\\ITUNES.EXE", "itunes.exe", true},
        {"sleep", "/opt/i4/I4TOOLS.EXE", "i4Tools.exe", true},
        {"sleep", "i4Tools.exe", "i4Tools.exe", true},
        // Longer than the kernel keeps of a command name: found by the first argument.
        {"AppleMobileDeviceService.exe", "", "applemobiledeviceservice.exe", true},
        // Near misses.
        {"iTunes", "", "iTunes.exe", false},
        {"iTunes.exe.bak", "", "iTunes.exe", false},
        {"xiTunes.exe", "", "iTunes.exe", false},
        {"sleep", "C:\\i4Tools.exe\\other.exe", "i4Tools.exe", false},
        {"sleep", "/opt/i4Tools.exe.sh", "i4Tools.exe", false},
        {"i4Tools.exe", "", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.argv0 + " / " + c.wanted);
        NamedProcesses procs;
        const pid_t pid = procs.start(procs.copyAs(c.file), c.argv0);
        ASSERT_GT(pid, 0);
        // posix_spawn returns once the program has been executed: the table shows its names now.
        EXPECT_EQ(TerminateProcessByName(c.wanted), c.ends);
        if (c.ends)
            EXPECT_TRUE(procs.endedByKill(pid));
        else
            EXPECT_TRUE(procs.running(pid));
    }
}

TEST_P(TerminateWalkTest, EndsOneProcessPerCallTheLowestIdFirst)
{
    NamedProcesses procs;
    const std::string path = procs.copyAs("i4Tools.exe");
    pid_t pids[3];
    for (pid_t &pid : pids)
        pid = procs.start(path);
    std::sort(std::begin(pids), std::end(pids));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(TerminateProcessByName("i4Tools.exe"));
        EXPECT_TRUE(procs.endedByKill(pids[i]));
        for (int j = i + 1; j < 3; ++j)
            EXPECT_TRUE(procs.running(pids[j]));
    }
    EXPECT_FALSE(TerminateProcessByName("i4Tools.exe"));
}

// Calls in quick succession, nothing reaped in between: a process that was just signalled (still
// dying, or a zombie) is not a target again, so each call ends the next one and then nothing is left.
TEST_P(TerminateWalkTest, JustEndedProcessesAreNotTargetsAgain)
{
    NamedProcesses procs;
    const std::string path = procs.copyAs("iTunes.exe");
    pid_t pids[3];
    for (pid_t &pid : pids)
        pid = procs.start(path);
    EXPECT_TRUE(TerminateProcessByName("itunes.exe"));
    EXPECT_TRUE(TerminateProcessByName("itunes.exe"));
    EXPECT_TRUE(TerminateProcessByName("itunes.exe"));
    EXPECT_FALSE(TerminateProcessByName("itunes.exe"));
    EXPECT_EQ(platform::process::findFirstProcessNamed("itunes.exe"), 0);
    for (pid_t pid : pids)
        EXPECT_TRUE(procs.endedByKill(pid));
}

// A process the table has already read under another name takes a target's name while it runs, with
// the same id: by running the target program in its place, or by naming itself as Wine names a
// process after the Windows program it runs. The table reads known processes again as they age, so
// calls in a row end it soon (the limit below is a fail-safe, not a timing check).
TEST_P(TerminateWalkTest, AProcessThatRenamesItselfAfterItWasFirstSeenIsEnded)
{
    const struct {
        const char *how;
        bool byExec;
    } cases[] = {{"exec", true}, {"named like Wine", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        NamedProcesses procs;
        const std::string target = procs.copyAs("i4Tools.exe");
        const std::string renamer = procs.copyAs("renamer", KELM_RENAMING_PROCESS);
        const std::string trigger = procs.folder() + "/rename-now";
        const pid_t pid =
            procs.start(renamer, {}, {trigger, c.byExec ? "exec" : "name", c.byExec ? target : "i4Tools.exe"});
        ASSERT_GT(pid, 0);
        // Seen under its first name: nothing to end.
        EXPECT_FALSE(TerminateProcessByName("i4Tools.exe"));
        EXPECT_TRUE(procs.running(pid));

        std::ofstream(trigger).put('\n');
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
        std::string shown;
        while (shown != "i4Tools.exe" && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::ifstream file(comm);
            std::getline(file, shown);
        }
        ASSERT_EQ(shown, "i4Tools.exe") << "the process did not rename itself";

        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            ended = TerminateProcessByName("i4Tools.exe");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(ended);
        EXPECT_TRUE(procs.endedByKill(pid));
    }
}

// The probe program calls the routine itself; under the target's name it must end the other
// process of that name and never itself.
TEST(TerminateProcessByNameTest, NeverEndsTheCallingProgram)
{
    NamedProcesses procs;
    const std::string probe = procs.copyAs("i4Tools.exe", KELM_BLOCKER_PROBE);
    const std::string other = procs.copyAs("I4TOOLS.EXE");
    const std::string output = procs.folder() + "/out.txt";

    const auto runProbe = [&](int count) {
        const std::string command = "'" + probe + "' i4Tools.exe " + std::to_string(count) + " > '" + output + "'";
        const int status = std::system(command.c_str());
        std::string text;
        if (FILE *f = std::fopen(output.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, f))
                text += buffer;
            std::fclose(f);
        }
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, text);
    };

    // Alone: nothing to end, and the probe runs to its end.
    EXPECT_EQ(runProbe(2), std::make_pair(1, std::string("nothing\nnothing\n")));
    // With another process of the name: that one ends, the probe lives on.
    const pid_t target = procs.start(other);
    EXPECT_EQ(runProbe(2), std::make_pair(0, std::string("ended\nnothing\n")));
    EXPECT_TRUE(procs.endedByKill(target));
}

// A process of another user cannot be ended: every call says no at once, the process lives on.
TEST(TerminateProcessByNameTest, AnotherUsersProcessIsLeftAndEveryCallReturns)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the probe as another user";
    NamedProcesses procs;
    const pid_t target = procs.start(procs.copyAs("iTunes.exe")); // root's
    const std::string probe = procs.copyAs("probe", KELM_BLOCKER_PROBE);
    const pid_t asNobody = procs.startAs(65534, probe, {"ITUNES.EXE", "50"});
    ASSERT_GT(asNobody, 0);
    EXPECT_EQ(procs.exitCode(asNobody), 1) << "the probe ended something or failed to start";
    EXPECT_TRUE(procs.running(target));
}

// Processes that start and end while the table is walked: no call crashes or ends a process that
// does not carry the name, and a process that does is ended each time.
TEST_P(TerminateWalkTest, ChurningProcessTableNeverEndsTheWrongProcess)
{
    NamedProcesses procs;
    const std::string shortLived = procs.copyAs("churn", "/bin/true");
    const std::string shortLivedTarget = procs.copyAs("i4Tools.exe", "/bin/true");
    const std::string target = procs.copyAs("i4tools.EXE");

    std::atomic<bool> stop{false};
    std::atomic<int> wrongEnds{0}, started{0};
    std::thread churn([&] {
        // Its own children, reaped here: plain fork/exec, not the helper (one thread per helper).
        while (!stop) {
            const bool named = started % 4 == 0;
            const char *path = named ? shortLivedTarget.c_str() : shortLived.c_str();
            pid_t pid = 0;
            char *argv[] = {const_cast<char *>(path), nullptr};
            if (::posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0)
                continue;
            ++started;
            int status = 0;
            ::waitpid(pid, &status, 0);
            if (!named && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
                ++wrongEnds;
        }
    });
    // At least 40 rounds, and as many more as it takes for the churn to start more than 40 processes
    // meanwhile (a round can be quicker than a start; the cap is a fail-safe).
    for (int round = 0; round < 40 || (started <= 40 && round < 4000); ++round) {
        SCOPED_TRACE(round);
        const pid_t pid = procs.start(target);
        // The long-lived target is ended, perhaps after a short-lived namesake that came first.
        bool ended = false;
        for (int call = 0; call < 1000 && !ended; ++call) {
            TerminateProcessByName("i4Tools.exe");
            ended = !procs.running(pid) || ::kill(pid, 0) != 0;
        }
        EXPECT_TRUE(procs.endedByKill(pid));
    }
    stop = true;
    churn.join();
    EXPECT_EQ(wrongEnds, 0);
    EXPECT_GT(started, 40);
}

// The name files kept while calls repeat: above the numbers select() can watch, one per process the
// table holds (a process gone takes its file with it at the next call), all closed when calls stop
// repeating; and calls go on as before after that.
TEST(KeptNameFilesTest, StayAboveTheSelectRangeFollowTheTableAndCloseWhenCallsStopRepeating)
{
    NamedProcesses procs;
    const std::string filler = procs.copyAs("kelm-filler");
    pid_t fillers[3];
    for (pid_t &pid : fillers)
        pid = procs.start(filler);
    const commandstest::OpenDescriptors before = commandstest::openDescriptors();
    ASSERT_TRUE(before.keptNameFiles.empty());

    SetTerminationRepeating(true);
    EXPECT_FALSE(TerminateProcessByName("kelm-none.exe"));
    commandstest::OpenDescriptors kept = commandstest::openDescriptors();
    EXPECT_EQ(kept.belowSelectLimit, before.belowSelectLimit);
    for (const pid_t pid : fillers)
        EXPECT_TRUE(std::binary_search(kept.keptNameFiles.begin(), kept.keptNameFiles.end(), pid)) << pid;
    EXPECT_TRUE(std::adjacent_find(kept.keptNameFiles.begin(), kept.keptNameFiles.end()) == kept.keptNameFiles.end())
        << "a process's name file kept twice";

    ::kill(fillers[0], SIGKILL);
    ASSERT_TRUE(procs.endedByKill(fillers[0]));
    EXPECT_FALSE(TerminateProcessByName("kelm-none.exe"));
    kept = commandstest::openDescriptors();
    EXPECT_FALSE(std::binary_search(kept.keptNameFiles.begin(), kept.keptNameFiles.end(), fillers[0]));
    EXPECT_TRUE(std::binary_search(kept.keptNameFiles.begin(), kept.keptNameFiles.end(), fillers[1]));

    SetTerminationRepeating(false);
    const commandstest::OpenDescriptors after = commandstest::openDescriptors();
    EXPECT_TRUE(after.keptNameFiles.empty());
    EXPECT_EQ(after.belowSelectLimit, before.belowSelectLimit);
    const pid_t target = procs.start(procs.copyAs("i4Tools.exe"));
    EXPECT_TRUE(TerminateProcessByName("i4Tools.exe"));
    EXPECT_TRUE(procs.endedByKill(target));
}

// Runs `body` in a child of this (single-threaded) test program, so that it may lower the descriptor
// limits for good; returns what the body found wrong ("" when nothing), or why it could not run.
std::string InChild(const std::function<std::string()> &body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        const std::string found = body();
        (void)!::write(pipeFds[1], found.data(), found.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string found;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        found.append(buffer, static_cast<size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        found += " (the child did not end normally)";
    return found;
}

// The descriptor limit the session gave the program: raised for the kept files while calls repeat and
// put back after; with no room above FD_SETSIZE, or room for a few, names are read as before and the
// calls still end what they must, without taking a single descriptor below FD_SETSIZE for good.
TEST(KeptNameFilesTest, MakeDoWithTheDescriptorLimitAndPutItBack)
{
    const struct {
        const char *how;
        rlim_t soft, hard;
        rlim_t whileRepeating; // the soft limit while calls repeat
        size_t mostKept;       // kept name files at most
    } cases[] = {
        {"soft 1024 of 8192", 1024, 8192, 1024 + 4096 + 64, 4096},
        {"soft 1024 of 2048", 1024, 2048, 2048, 1024},
        {"no room: 1024 of 1024", 1024, 1024, 1024, 0},
        {"room for 16", FD_SETSIZE + 16, FD_SETSIZE + 16, FD_SETSIZE + 16, 16},
    };
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        if (own.rlim_max != RLIM_INFINITY && own.rlim_max < c.hard)
            GTEST_SKIP() << "the hard descriptor limit here is below " << c.hard;
        NamedProcesses procs;
        const std::string target = procs.copyAs("i4Tools.exe");
        const pid_t first = procs.start(target);
        const pid_t second = procs.start(target);
        const std::string found = InChild([&]() -> std::string {
            std::string wrong;
            const auto check = [&wrong](bool ok, const std::string &what) {
                if (!ok)
                    wrong += what + "; ";
            };
            rlimit limit{c.soft, c.hard};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return "cannot set the limits";
            const int lowBefore = commandstest::openDescriptors().belowSelectLimit;
            SetTerminationRepeating(true);
            check(TerminateProcessByName("i4Tools.exe"), "the first call ended nothing");
            ::getrlimit(RLIMIT_NOFILE, &limit);
            check(limit.rlim_cur == c.whileRepeating, "soft limit " + std::to_string(limit.rlim_cur) + " while repeating");
            check(TerminateProcessByName("i4Tools.exe"), "the second call ended nothing");
            const commandstest::OpenDescriptors open = commandstest::openDescriptors();
            check(open.keptNameFiles.size() <= c.mostKept,
                  std::to_string(open.keptNameFiles.size()) + " kept name files");
            check(c.mostKept == 0 || !open.keptNameFiles.empty(), "no kept name file");
            check(open.belowSelectLimit == lowBefore, "descriptors below FD_SETSIZE taken");
            SetTerminationRepeating(false);
            ::getrlimit(RLIMIT_NOFILE, &limit);
            check(limit.rlim_cur == c.soft, "soft limit " + std::to_string(limit.rlim_cur) + " after repeating");
            check(commandstest::openDescriptors().keptNameFiles.empty(), "kept name files after repeating");
            return wrong;
        });
        EXPECT_EQ(found, "");
        EXPECT_TRUE(procs.endedByKill(first));
        EXPECT_TRUE(procs.endedByKill(second));
    }
}

// A program the user opens while a repeat box is ticked (a downloaded file, the report) starts with
// the descriptor limit the session gave this one, not the one raised for the kept files.
TEST(KeptNameFilesTest, ProgramsStartedMeanwhileGetTheSessionsLimit)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 8192)
        GTEST_SKIP() << "the hard descriptor limit here is below 8192";
    NamedProcesses procs;
    // A stand-in for the desktop's opener that writes down the limit it got.
    const std::string seen = procs.folder() + "/limit-seen";
    {
        std::ofstream script(procs.folder() + "/xdg-open");
        script << "#!/bin/sh\nulimit -Sn > '" << seen << ".part' && mv '" << seen << ".part' '" << seen << "'\n";
    }
    ::chmod((procs.folder() + "/xdg-open").c_str(), 0755);
    const std::string found = InChild([&]() -> std::string {
        rlimit limit{1024, 8192};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return "cannot set the limits";
        ::setenv("PATH", (procs.folder() + ":" + std::getenv("PATH")).c_str(), 1);
        SetTerminationRepeating(true);
        TerminateProcessByName("kelm-none.exe");
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur <= 1024)
            return "the limit was not raised";
        if (!platform::shell::openWithDesktop("report.pdf"))
            return "the opener did not start";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string text;
        while (text.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::ifstream(seen) >> text;
        }
        ::getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur <= 1024)
            return "this program's raised limit went back while calls repeat";
        return text == "1024" ? "" : "the opener got the limit '" + text + "'";
    });
    EXPECT_EQ(found, "");
}

} // namespace
