// Reading an iOS app package (.ipa): a zip archive (zip64 too) holding Payload/<Name>.app/Info.plist,
// binary or XML. Only the central directory and that one entry are read; the entry's size is checked
// before it is inflated, and the property list's shape before libplist parses it, so a hostile or
// damaged file costs a refusal, never a crash or gigabytes of memory.
//
// Paths are texts of the program (GB18030 bytes; a path with characters GBK lacks keeps them) and are
// turned into the file system's UTF-8 here. Texts read from the package come back as GB18030 too.
// Pure functions over the file; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::archive {

enum class PackageFault {
    None,
    Unreadable,   // the file cannot be opened or read
    Empty,        // zero bytes
    NotZip,       // not a zip archive, or its directory is damaged
    NoPayload,    // no Payload/<Name>.app/ folder
    NoInfoPlist,  // the app folder has no Info.plist
    BadInfoPlist, // Info.plist too large, damaged in the archive, or not a property list dictionary
};

struct AppPackage {
    PackageFault fault = PackageFault::None;
    std::string detail; // the zip library's words for a fault, when it gave any (UTF-8)
    std::string appFolder; // "<Name>.app"
    std::string bundleId, displayName, shortVersion, bundleVersion, minimumOsVersion;
    std::vector<int64_t> deviceFamilies; // UIDeviceFamily (1 iPhone, 2 iPad); empty when absent
    uint64_t fileSize = 0;
};

AppPackage readAppPackage(std::string_view path);
// The same, for a package held in memory (tests, fuzzing).
AppPackage readAppPackageBytes(const void *data, std::size_t size);

} // namespace platform::archive
