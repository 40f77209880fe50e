// dlopen/dlsym behind SystemLibrary.
#include "platform/dynlib/system_library.h"

#include <dlfcn.h>

namespace platform::dynlib {

SystemLibrary::SystemLibrary(const char *runTimeName)
    : handle_(::dlopen(runTimeName, RTLD_NOW | RTLD_LOCAL)), complete_(handle_ != nullptr)
{
}

void *SystemLibrary::symbol(const char *name) const { return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr; }

} // namespace platform::dynlib
