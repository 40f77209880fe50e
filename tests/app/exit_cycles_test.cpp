// The program started and closed again and again while a device is plugged and unplugged at random
// moments: every run ends by itself with exit code 0 (under the sanitizer build: with no report, which
// would change the exit code). KELM_EXIT_CYCLES sets the number of runs (bench/exit_cycles.sh runs
// 200); the default keeps the test short.
#include "program_test_support.h"
#include "test_support.h"
#include "virtual_iphone_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

extern char **environ;

namespace {

// Waits for the child; a fail-safe limit (not a timing check) ends a hung run, which then fails.
int waitForExit(pid_t pid, bool &hung)
{
    hung = false;
    for (int i = 0; i < 3000; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    hung = true;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(ExitCycles, TheProgramEndsCleanlyWhileADeviceComesAndGoes)
{
    const char *cyclesText = std::getenv("KELM_EXIT_CYCLES");
    const int cycles = cyclesText ? std::atoi(cyclesText) : 6;
    kelm::test::VirtualIphone phone;
    ASSERT_FALSE(phone.start().empty()) << phone.lastError();
    phone.exportAddress();
    testsupport::TempHome home;
    testsupport::registerDeviceLibraries(home, testsupport::binDir());
    const std::string probe = testsupport::binDir() + "/exit_cycle_probe";

    std::mt19937 random(std::random_device{}());
    std::string udid = phone.plug("iphone.json");
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // Start-up itself takes about half a second (its picture pauses); the close comes before,
        // during or after the device's arrival and refresh.
        const int closeAfterMs = std::uniform_int_distribution<int>(0, 1500)(random);
        const int toggleAfterMs = std::uniform_int_distribution<int>(0, 2000)(random);
        const std::string delay = std::to_string(closeAfterMs);
        char *argv[] = {const_cast<char *>(probe.c_str()), const_cast<char *>(delay.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv, environ), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(toggleAfterMs));
        if (udid.empty()) {
            udid = phone.plug("iphone.json");
        } else {
            phone.unplug(udid);
            udid.clear();
        }
        bool hung = false;
        const int status = waitForExit(pid, hung);
        EXPECT_FALSE(hung) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "status " << status << " (close after " << closeAfterMs << " ms)";
    }
}

} // namespace
