// A small program for the blocker's tests: a process that changes its name while it runs. It waits
// until a trigger file exists, then either runs another program in its place ("exec <path>", the
// process keeps its id) or names itself anew as a Windows program under Wine does ("name <name>",
// the command name only), and then sleeps.
//   renaming_process <trigger file> exec <path> | name <name>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    while (::access(argv[1], F_OK) != 0)
        ::usleep(1000);
    if (std::strcmp(argv[2], "exec") == 0) {
        char seconds[] = "3600";
        char *args[] = {argv[3], seconds, nullptr};
        ::execv(argv[3], args);
        return 3;
    }
    if (::prctl(PR_SET_NAME, argv[3], 0, 0, 0) != 0)
        return 4;
    for (;;)
        ::pause();
}
