// The "open" verb through xdg-open, started detached so the program never waits for the desktop.
#include "platform/shell/open.h"

#include "platform/process/process.h"
#include "platform/text/text.h"
#include "platform/ui/program_lock.h"

#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace platform::shell {
namespace {
platform::ui::ProgramMutex gMutex;
std::function<bool(const std::string &)> gHandler;
} // namespace

bool openWithDesktop(std::string_view target)
{
    // The handler runs without the lock: it may log, and logging waits for the window thread.
    std::function<bool(const std::string &)> handler;
    {
        std::lock_guard lock(gMutex);
        handler = gHandler;
    }
    if (handler)
        return handler(std::string(target));
    const std::string utf8 = text::gbkToUtf8(target);
    // A double fork: the grandchild runs xdg-open, the child exits at once and is reaped here, so no
    // zombie is left whatever the desktop does.
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The opened program gets nothing of ours beyond the standard three: a viewer or browser
        // that outlives a device connection must not hold its socket open (the phone would stay
        // connected after 断开连接), nor the history database or a half-written file. Libraries
        // below the program open their descriptors without close-on-exec, so they are closed here.
        // (A kernel before 5.9 has no close_range: each possible descriptor is closed instead.)
        if (::close_range(3, ~0U, 0) != 0)
            for (int fd = 3; fd < 65536; ++fd)
                ::close(fd);
        platform::process::restoreSessionFileLimit();
        pid_t grandchild = 0;
        char *argv[] = {const_cast<char *>("xdg-open"), const_cast<char *>(utf8.c_str()), nullptr};
        const int rc = ::posix_spawnp(&grandchild, "xdg-open", nullptr, nullptr, argv, environ);
        ::_exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void setOpenHandlerForTesting(std::function<bool(const std::string &)> handler)
{
    std::lock_guard lock(gMutex);
    gHandler = std::move(handler);
}

} // namespace platform::shell
