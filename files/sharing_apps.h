// The apps whose documents the 文件 tab can show: those that share them with the computer
// (UIFileSharingEnabled), by bundle id and display name. One small function, so the source of the
// list can be swapped for the program's app list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SharingApp {
    std::string bundleId;
    std::string name; // UTF-8, the app's display name (the bundle id when it has none)
};

// Lists them through the device library's app listing (installation_proxy Browse). 0, or a
// result code; a library without the listing gives kAMDUndefinedError. Job thread.
int32_t ListSharingApps(uint32_t device, std::vector<SharingApp> &apps);
