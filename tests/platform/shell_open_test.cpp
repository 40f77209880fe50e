// The desktop's "open" with a real child: a stand-in for xdg-open, found through PATH, lists the
// descriptors it was started with. The program's sockets and files (a device connection, the history
// database) must stay with the program: a viewer that outlives them would keep a phone's connection
// open after 断开连接.
#include "platform/shell/open.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ShellOpen, TheOpenedProgramInheritsNoDescriptorBeyondTheStandardThree)
{
    const fs::path folder = fs::temp_directory_path() / ("kelm-open-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::create_symlink(FD_LISTER_PATH, folder / "xdg-open");
    const fs::path out = folder / "fds.txt";
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (folder.string() + ":" + oldPath).c_str(), 1);
    ::setenv("FD_LISTER_OUT", out.c_str(), 1);

    // Descriptors as the program holds them: a connected socket pair and a file, both without
    // close-on-exec (libraries below the program open theirs that way).
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int file = ::open((folder / "held.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);

    ASSERT_TRUE(platform::shell::openWithDesktop("/tmp/report.pdf"));
    // The stand-in runs detached: wait for its list (the order of events, not a time, decides).
    for (int i = 0; i < 1000 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::setenv("PATH", oldPath.c_str(), 1);
    ::unsetenv("FD_LISTER_OUT");
    ::close(pair[0]);
    ::close(pair[1]);
    ::close(file);

    ASSERT_TRUE(fs::exists(out)) << "the stand-in for xdg-open did not run";
    EXPECT_EQ(readAll(out), "0\n1\n2\n/tmp/report.pdf\n");
    fs::remove_all(folder);
}

} // namespace
