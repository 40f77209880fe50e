// The process table over /proc: one listing of the process directories per call; what is known of each
// process (its names) kept and read again a slice of the table per call, a new process read at once;
// while calls repeat, each process's command-name file kept open so that reading it again is one
// read; and a race-free end of the process found.
#include "platform/process/process.h"

#include "platform/text/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform::process {
namespace {

using Clock = std::chrono::steady_clock;

// How long the names read of a process are trusted. With the blocker's 10 ms ticks a process's names
// are read again less than 90 + 10 ms after the last read, and each tick reads about a ninth of the
// table.
constexpr std::chrono::milliseconds kRereadEvery{90};

// Kept command-name files take descriptor numbers from here up. Libraries in this process still wait
// on their sockets with select() (libusbmuxd, libimobiledevice), which cannot watch a descriptor at or
// above FD_SETSIZE: a thousand kept files below it would push every socket opened later out of reach.
constexpr int kKeptFilesFrom = FD_SETSIZE;
// At most this many files are kept (the kernel holds about 4 KiB for each); the names of processes
// beyond them are read with an open, a read and a close each time.
constexpr size_t kMaxKeptFiles = 4096;

// A descriptor owned alone, closed when dropped; counted, so that no more than kMaxKeptFiles live.
// Under gMutex.
class KeptFile {
public:
    KeptFile() = default;
    explicit KeptFile(int fd) : fd_(fd) { ++count_; }
    KeptFile(KeptFile &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    KeptFile &operator=(KeptFile &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    KeptFile(const KeptFile &) = delete;
    KeptFile &operator=(const KeptFile &) = delete;
    ~KeptFile() { reset(); }

    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            --count_;
            fd_ = -1;
        }
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    static size_t count() { return count_; }

private:
    int fd_ = -1;
    static inline size_t count_ = 0;
};

// What is known of one running process. The directory's inode number tells two processes apart that
// had the same id one after the other: /proc gives each process directory a new inode, and the
// listing hands its number out with the name, so telling them apart costs no read at all. (A number
// that changes for the same process, when the kernel has dropped the directory from its cache, only
// makes the process look new and be read again.)
struct KnownProcess {
    pid_t pid = 0;
    ino_t inode = 0;
    std::string command;
    std::string argumentName; // last component of the first argument
    // An empty first argument is final for kernel threads, but a process in the middle of starting a
    // program shows its new command name a moment before its new arguments: an empty one is trusted
    // only once two reads in a row have found it.
    bool settled = false;
    // When the names are read again. A program can change them at any time while it runs (exec, or
    // Wine naming the process after the Windows program once that runs), so they are never trusted
    // for longer than kRereadEvery.
    Clock::time_point due;
    // The process's "comm" file, kept open while calls repeat. It stays bound to this process: once the
    // process is gone a read fails, even if its id has been given to another one.
    KeptFile commandFile;
};

std::mutex gMutex;
std::vector<KnownProcess> gKnown; // ascending pid
std::vector<KnownProcess> gNext;  // the list being built, kept to reuse its storage

// Whether calls repeat (setRepeatedWalks), and whether the descriptor limit left room for another kept
// file the last time one was made (not tried again until calls start repeating anew).
bool gRepeating = false;
bool gKeptFilesFit = true;

// The soft descriptor limit as it was before kept files needed it raised, and what it was raised to;
// both 0 when it was not raised. Written under gMutex; atomic because a child process between fork and
// exec reads them without the lock (restoreSessionFileLimit).
std::atomic<rlim_t> gLimitBeforeRaise{0};
std::atomic<rlim_t> gLimitRaisedTo{0};

// What became of one candidate.
enum class Outcome {
    Ended,      // signal delivered
    NotRunning, // gone, replaced, ending or ended (zombie): not a target, look further
    Refused,    // alive and matching but it cannot be ended
    Found,      // alive and matching (probe only)
};

bool parsePid(const char *name, pid_t &pid)
{
    if (*name < '1' || *name > '9')
        return false;
    long value = 0;
    for (const char *p = name; *p; ++p) {
        if (*p < '0' || *p > '9' || value > 100000000)
            return false;
        value = value * 10 + (*p - '0');
    }
    pid = static_cast<pid_t>(value);
    return true;
}

// Reads up to `size` bytes of a small /proc file relative to `dirFd`; -1 when it cannot be read.
ssize_t readSmallFile(int dirFd, const char *path, char *buffer, size_t size)
{
    const int fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t total = 0;
    while (static_cast<size_t>(total) < size) {
        const ssize_t got = ::read(fd, buffer + total, size - static_cast<size_t>(total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            total = -1;
            break;
        }
        if (got == 0)
            break;
        total += got;
    }
    ::close(fd);
    return total;
}

// The command name ("comm" without its line end) from an open "comm" file, read from its start; false
// when the process is gone. The kernel hands the whole name (at most 16 bytes) to one read.
bool readCommandFile(int fd, std::string &command)
{
    char buffer[64];
    ssize_t got;
    do
        got = ::pread(fd, buffer, sizeof buffer, 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return false;
    size_t length = static_cast<size_t>(got);
    if (buffer[length - 1] == '\n')
        --length;
    command.assign(buffer, length);
    return true;
}

// The command name from the "comm" file at `path` relative to `dirFd`; false when the process is gone.
// With `keepIn`, the file is kept there for the next read while calls repeat and room is left.
bool readCommand(int dirFd, const char *path, std::string &command, KeptFile *keepIn = nullptr)
{
    const int fd = ::openat(dirFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = readCommandFile(fd, command);
    if (read && keepIn && gRepeating && gKeptFilesFit && KeptFile::count() < kMaxKeptFiles) {
        const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, kKeptFilesFrom);
        if (kept >= 0)
            *keepIn = KeptFile(kept);
        else
            gKeptFilesFit = false;
    }
    ::close(fd);
    return read;
}

// The last component of the first argument, split at '/' or '\'. Empty for kernel threads and for a
// process that is gone or whose memory cannot be read.
std::string readArgumentName(int dirFd, const char *path)
{
    // The first argument up to its terminating zero; a longer one is cut at the buffer's end, which
    // keeps no path component an executable name could be compared with anyway.
    char buffer[4096];
    const ssize_t got = readSmallFile(dirFd, path, buffer, sizeof buffer);
    if (got <= 0)
        return {};
    const std::string_view all(buffer, static_cast<size_t>(got));
    const std::string_view first = all.substr(0, all.find('\0'));
    const size_t slash = first.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? first : first.substr(slash + 1));
}

bool matches(const std::string &command, const std::string &argumentName, std::string_view wanted)
{
    return platform::text::equalsIgnoreAsciiCase(command, wanted) ||
           platform::text::equalsIgnoreAsciiCase(argumentName, wanted);
}

// Whether a process still runs its program: false when it is gone, has ended (a zombie waiting to be
// reaped) or is ending (a kill signal waits for it, or it is already on its way out). A process that
// another call has just signalled is not a target again: the kill is not awaited.
bool stillRunning(int dirFd)
{
    char buffer[2048];
    ssize_t got = readSmallFile(dirFd, "stat", buffer, sizeof buffer - 1);
    if (got <= 0)
        return false;
    buffer[got] = '\0';
    // After the name (which may hold anything, so from the last ')'): state, ppid, pgrp, session,
    // tty, tpgid, flags.
    const char *close = std::strrchr(buffer, ')');
    if (!close || close[1] != ' ')
        return false;
    const char state = close[2];
    if (state == 'Z' || state == 'X' || state == 'x')
        return false;
    const char *field = close + 2;
    for (int i = 0; i < 6 && field; ++i) {
        field = std::strchr(field, ' ');
        if (field)
            ++field;
    }
    constexpr unsigned long kExiting = 0x4; // PF_EXITING
    if (!field || (std::strtoul(field, nullptr, 10) & kExiting))
        return false;

    got = readSmallFile(dirFd, "status", buffer, sizeof buffer - 1);
    if (got <= 0)
        return false;
    buffer[got] = '\0';
    constexpr unsigned long long kKillBit = 1ULL << (SIGKILL - 1);
    for (const char *label : {"\nSigPnd:", "\nShdPnd:"}) {
        const char *line = std::strstr(buffer, label);
        if (line && (std::strtoull(line + std::strlen(label), nullptr, 16) & kKillBit))
            return false;
    }
    return true;
}

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Signals a process that the walk found matching, only if it is provably the same live process. The
// process directory is opened first, then the pidfd is taken; after that the directory must still
// show a running process (not ending, not a zombie) that carries the name. A process seen alive,
// through a directory opened before the pidfd, after the pidfd was taken held the id all along, so
// the pidfd refers to it and to no process that took the id over.
Outcome endOrProbe(int procFd, pid_t pid, std::string_view wanted, bool end)
{
    char path[32];
    std::snprintf(path, sizeof path, "%d", static_cast<int>(pid));
    const int dirFd = ::openat(procFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return Outcome::NotRunning;
    const int pidFd = end ? openPidFd(pid) : -1;
    if (end && pidFd < 0 && errno == ESRCH) {
        ::close(dirFd);
        return Outcome::NotRunning;
    }

    Outcome outcome = Outcome::NotRunning;
    std::string command;
    if (stillRunning(dirFd) && readCommand(dirFd, "comm", command) &&
        matches(command, readArgumentName(dirFd, "cmdline"), wanted)) {
        if (!end) {
            outcome = Outcome::Found;
        } else {
            int sent = -1;
#ifdef SYS_pidfd_send_signal
            if (pidFd >= 0)
                sent = static_cast<int>(::syscall(SYS_pidfd_send_signal, pidFd, SIGKILL, nullptr, 0));
            else
#endif
                sent = ::kill(pid, SIGKILL); // kernels before 5.3: checked just above, a narrow window
            if (sent == 0)
                outcome = Outcome::Ended;
            else
                outcome = errno == ESRCH ? Outcome::NotRunning : Outcome::Refused;
        }
    }
    if (pidFd >= 0)
        ::close(pidFd);
    ::close(dirFd);
    return outcome;
}

// Reads a process's names into `process`: the command name, and the first argument when the command
// name is new or changed or the argument not settled. False when the process has gone. `path` holds
// "<pid>" followed by room for the file name.
bool readNames(int procFd, char *path, size_t digits, KnownProcess &process, bool known)
{
    std::memcpy(path + digits, "/comm", sizeof "/comm");
    std::string command;
    // Through the kept file when there is one.
    const bool read = process.commandFile ? readCommandFile(process.commandFile.get(), command)
                                          : readCommand(procFd, path, command, &process.commandFile);
    if (!read)
        return false; // ended while we walked
    const bool sameCommand = known && command == process.command;
    if (sameCommand && process.settled)
        return true;
    process.command = std::move(command);
    std::memcpy(path + digits, "/cmdline", sizeof "/cmdline");
    process.argumentName = readArgumentName(procFd, path);
    process.settled = !process.argumentName.empty() || sameCommand;
    return true;
}

// The first read of a process is spread over the re-read period by its id, so that the table read in
// one walk (the very first one, or after a pause) is read again a slice per tick, not all at once.
Clock::time_point firstDue(Clock::time_point now, pid_t pid)
{
    const auto period = std::chrono::duration_cast<Clock::duration>(kRereadEvery).count();
    // Knuth's multiplicative hash: neighbouring ids land far apart in the period.
    const auto slice = static_cast<Clock::rep>((static_cast<uint64_t>(static_cast<uint32_t>(pid)) * 2654435761u) %
                                               static_cast<uint64_t>(period));
    return now + Clock::duration(slice);
}

// Brings gKnown up to date with one listing of /proc: a process not known before (or whose id now
// belongs to another process) is read at once, a known one only when its re-read is due, a gone one is
// forgotten. Caller holds gMutex.
void refresh(int procFd, DIR *dir, Clock::time_point now)
{
    std::vector<KnownProcess> &next = gNext;
    next.clear();
    size_t cursor = 0;
    pid_t previous = 0;
    char path[48];

    while (const dirent *entry = ::readdir(dir)) {
        pid_t pid;
        if (!parsePid(entry->d_name, pid))
            continue;
        const size_t digits = std::strlen(entry->d_name);
        std::memcpy(path, entry->d_name, digits);

        // Both lists ascend, so a cursor finds what is known of it.
        if (pid < previous)
            cursor = 0;
        previous = pid;
        while (cursor < gKnown.size() && gKnown[cursor].pid < pid)
            ++cursor;
        const bool known = cursor < gKnown.size() && gKnown[cursor].pid == pid && gKnown[cursor].inode == entry->d_ino;

        if (known) {
            KnownProcess &process = gKnown[cursor];
            if (process.due <= now) {
                if (!readNames(procFd, path, digits, process, true))
                    continue;
                // Keep the slice this process was given: advance by whole periods.
                do
                    process.due += std::chrono::duration_cast<Clock::duration>(kRereadEvery);
                while (process.due <= now);
            }
            next.push_back(std::move(process));
            continue;
        }
        KnownProcess process;
        process.pid = pid;
        process.inode = entry->d_ino;
        if (!readNames(procFd, path, digits, process, false))
            continue;
        process.due = firstDue(now, pid);
        next.push_back(std::move(process));
    }
    const auto byPid = [](const KnownProcess &a, const KnownProcess &b) { return a.pid < b.pid; };
    if (!std::is_sorted(next.begin(), next.end(), byPid))
        std::sort(next.begin(), next.end(), byPid);
    std::swap(gKnown, next);
    next.clear(); // what is left of the processes gone, their kept files among it
}

// One walk of the table for all `wanted` names (UTF-8): one listing, then for each name, the known
// processes in the system's order (ascending ids) until the first running one of that name has been
// dealt with. `pids[i]` and `outcomes[i]` tell what became of the one found for `wanted[i]` (0: none).
// Caller holds gMutex.
void walk(std::span<const std::string> wanted, bool end, std::span<pid_t> pids, std::span<Outcome> outcomes)
{
    std::fill(pids.begin(), pids.end(), 0);
    std::fill(outcomes.begin(), outcomes.end(), Outcome::NotRunning);
    DIR *dir = ::opendir("/proc");
    if (!dir)
        return;
    const int procFd = ::dirfd(dir);
    const Clock::time_point now = Clock::now();
    refresh(procFd, dir, now);

    const pid_t self = ::getpid();
    for (size_t i = 0; i < wanted.size(); ++i) {
        const std::string_view name = wanted[i];
        if (name.empty())
            continue;
        for (KnownProcess &process : gKnown) {
            if (process.pid == self || !matches(process.command, process.argumentName, name))
                continue;
            outcomes[i] = endOrProbe(procFd, process.pid, name, end);
            if (outcomes[i] != Outcome::NotRunning) {
                pids[i] = process.pid;
                break;
            }
            // Renamed, ending or gone since it was read: read it again at the next walk.
            process.due = now;
        }
    }
    ::closedir(dir);
}

// Raises the soft descriptor limit, up to the hard one, so that the kept files fit above
// kKeptFilesFrom: a desktop session usually starts programs with a soft limit of 1024.
void makeRoomForKeptFiles()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t wanted = static_cast<rlim_t>(kKeptFilesFrom) + kMaxKeptFiles + 64;
    if (limit.rlim_cur >= wanted || limit.rlim_cur >= limit.rlim_max)
        return;
    const rlim_t previous = limit.rlim_cur;
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) {
        gLimitBeforeRaise = previous;
        gLimitRaisedTo = limit.rlim_cur;
    }
}

// Puts back the soft limit makeRoomForKeptFiles raised, unless it has been changed since.
void restoreFileLimit()
{
    restoreSessionFileLimit();
    gLimitBeforeRaise = 0;
    gLimitRaisedTo = 0;
}

} // namespace

void setRepeatedWalks(bool repeating)
{
    std::lock_guard lock(gMutex);
    if (repeating == gRepeating)
        return;
    gRepeating = repeating;
    if (repeating) {
        gKeptFilesFit = true;
        makeRoomForKeptFiles();
        return;
    }
    for (KnownProcess &process : gKnown)
        process.commandFile.reset();
    restoreFileLimit();
}

void restoreSessionFileLimit()
{
    const rlim_t raisedTo = gLimitRaisedTo;
    rlimit limit{};
    if (raisedTo && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur == raisedTo) {
        limit.rlim_cur = gLimitBeforeRaise;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool terminateFirstProcessNamed(std::string_view name)
{
    bool ended = false;
    terminateFirstProcessesNamed({&name, 1}, {&ended, 1});
    return ended;
}

void terminateFirstProcessesNamed(std::span<const std::string_view> names, std::span<bool> ended)
{
    std::vector<std::string> wanted;
    wanted.reserve(names.size());
    for (const std::string_view name : names)
        wanted.push_back(name.empty() ? std::string() : platform::text::gbkToUtf8(name));
    std::vector<pid_t> pids(names.size());
    std::vector<Outcome> outcomes(names.size());
    {
        std::lock_guard lock(gMutex);
        walk(wanted, true, pids, outcomes);
    }
    for (size_t i = 0; i < names.size() && i < ended.size(); ++i)
        ended[i] = outcomes[i] == Outcome::Ended;
}

pid_t findFirstProcessNamed(std::string_view name)
{
    if (name.empty())
        return 0;
    const std::string wanted = platform::text::gbkToUtf8(name);
    std::lock_guard lock(gMutex);
    pid_t pid = 0;
    Outcome outcome = Outcome::NotRunning;
    walk({&wanted, 1}, false, {&pid, 1}, {&outcome, 1});
    return outcome == Outcome::Found ? pid : 0;
}

} // namespace platform::process
