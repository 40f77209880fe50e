// Real processes under chosen names for the blocker's tests.
#include "named_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char **environ;

namespace commandstest {
namespace fs = std::filesystem;

NamedProcesses::NamedProcesses()
{
    // O_CLOEXEC keeps the lock's descriptor out of spawned children, so a child still running
    // cannot hold the flock after this object closes it. The flock call blocks until any other
    // holder closes the file; if the open fails, the object runs without the lock.
    lockFd_ = ::open((fs::temp_directory_path() / "kelm-blocker-tests.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                     0666);
    if (lockFd_ >= 0)
        ::flock(lockFd_, LOCK_EX);
    std::string pattern = (fs::temp_directory_path() / "kelm-procs-XXXXXX").string();
    // mkdtemp makes the folder readable only by its owner; the chmod to 0755 lets a program
    // started as another user through startAs reach the copies in it. If mkdtemp fails, folder_
    // stays empty.
    if (::mkdtemp(pattern.data()))
        folder_ = pattern;
    ::chmod(folder_.c_str(), 0755);
}

NamedProcesses::~NamedProcesses()
{
    // Only children not yet reaped are killed, and each is reaped with a blocking wait, so none is
    // left behind as a zombie.
    for (Child &child : children_) {
        if (!child.reaped) {
            ::kill(child.pid, SIGKILL);
            reap(child.pid, true);
        }
    }
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(folder_, ignored);
    if (lockFd_ >= 0)
        ::close(lockFd_); // releases the lock
}

std::string NamedProcesses::copyAs(const std::string &name, const std::string &source)
{
    const std::string path = folder_ + "/" + name;
    fs::copy_file(source, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return path;
}

pid_t NamedProcesses::start(const std::string &path, const std::string &argv0, const std::vector<std::string> &args)
{
    // The strings vector must outlive argv, which points into its buffers; an empty argv0 falls
    // back to the path.
    std::vector<std::string> strings{argv0.empty() ? path : argv0};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    children_.push_back({pid, false, 0});
    // posix_spawn returns while the kernel is still setting the new program up: wait until the table
    // shows its command name and arguments (a fail-safe limit, not a timing check).
    const std::string command = fs::path(path).filename().string().substr(0, 15);
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream commFile(proc + "/comm"), cmdlineFile(proc + "/cmdline");
        std::string shown, arguments;
        std::getline(commFile, shown);
        std::getline(cmdlineFile, arguments);
        // The comm file shows the new name once the exec is done, and cmdline is empty until the
        // arguments are in place. After 10 seconds the pid is returned anyway.
        if (shown == command && !arguments.empty())
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return pid;
}

pid_t NamedProcesses::startAs(uid_t uid, const std::string &path, const std::vector<std::string> &args)
{
    std::vector<std::string> strings{path};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    // fork is used instead of posix_spawn because the child must change its groups and identity
    // before the exec.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. Its output is not the test's.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0)
            ::dup2(null, STDOUT_FILENO);
        // The order matters: once setuid drops root, setgroups and setgid would fail. The uid is
        // also used as the group id. Exit code 126 marks a failed identity change, 127 a failed
        // exec.
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    if (pid > 0)
        children_.push_back({pid, false, 0});
    return pid;
}

NamedProcesses::Child *NamedProcesses::find(pid_t pid)
{
    for (Child &child : children_)
        if (child.pid == pid)
            return &child;
    return nullptr;
}

// The status is stored on the first successful wait, so later calls answer from the cache. The
// result is false for a pid not started here, or for a child still running when block is false.
bool NamedProcesses::reap(pid_t pid, bool block)
{
    Child *child = find(pid);
    if (!child)
        return false;
    if (child->reaped)
        return true;
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (got != pid)
        return false;
    child->reaped = true;
    child->status = status;
    return true;
}

bool NamedProcesses::endedByKill(pid_t pid)
{
    // A fail-safe limit only: a delivered kill signal ends the process at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!reap(pid, false)) {
        if (std::chrono::steady_clock::now() > deadline || !find(pid))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // find cannot return null here, because reap returned true only for a known child.
    const int status = find(pid)->status;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

int NamedProcesses::exitCode(pid_t pid)
{
    if (!reap(pid, true))
        return -1;
    const int status = find(pid)->status;
    // A child ended by a signal yields -1, like an unknown pid.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool NamedProcesses::running(pid_t pid)
{
    const Child *child = find(pid);
    return child && !reap(pid, false);
}

OpenDescriptors openDescriptors()
{
    OpenDescriptors open;
    for (const fs::directory_entry &entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        if (fd < FD_SETSIZE) {
            ++open.belowSelectLimit;
            continue;
        }
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        pid_t pid = 0;
        char tail[8] = {};
        // The %7s field leaves the tail terminated. "/proc/1234/comm" gives pid 1234 with tail
        // "comm"; "/proc/1234/status" is read as "status" and rejected.
        if (std::sscanf(target.c_str(), "/proc/%d/%7s", &pid, tail) == 2 && std::string(tail) == "comm")
            open.keptNameFiles.push_back(pid);
    }
    // The iterator's own descriptor on /proc/self/fd is counted too; it is gone now.
    --open.belowSelectLimit;
    // The list is sorted so that tests can use binary_search on it.
    std::sort(open.keptNameFiles.begin(), open.keptNameFiles.end());
    return open;
}

} // namespace commandstest
