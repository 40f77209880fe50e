/* Stands in for xdg-open in the tests of the desktop's "open": writes the numbers of the descriptors
   it was started with (its /proc/self/fd, less the one it reads that folder through), one a line, to
   the file named by FD_LISTER_OUT, then its first argument on a last line. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    const char *out = getenv("FD_LISTER_OUT");
    if (out == NULL)
        return 2;
    DIR *folder = opendir("/proc/self/fd");
    if (folder == NULL)
        return 3;
    char list[4096] = "";
    size_t used = 0;
    const struct dirent *entry;
    while ((entry = readdir(folder)) != NULL) {
        if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(folder))
            continue;
        used += (size_t)snprintf(list + used, sizeof list - used, "%s\n", entry->d_name);
        if (used >= sizeof list)
            return 4;
    }
    closedir(folder);
    /* Written under a temporary name and renamed, so a reader never sees half a list. */
    char temp[4096];
    snprintf(temp, sizeof temp, "%s.tmp", out);
    FILE *file = fopen(temp, "w");
    if (file == NULL)
        return 5;
    fprintf(file, "%s%s\n", list, argc > 1 ? argv[1] : "");
    if (fclose(file) != 0 || rename(temp, out) != 0)
        return 6;
    return 0;
}
