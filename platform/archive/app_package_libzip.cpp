// App packages read with libzip (archive) and libplist (Info.plist).
#include "platform/archive/app_package.h"

#include "frame_guard.h"
#include "platform/dynlib/system_library.h"
#include "platform/text/text.h"

#include <plist/plist.h>
#include <zip.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace platform::archive {
namespace {

// libzip (with libbz2 under it) is opened at the first package read, not with the program: most
// starts never read one. Every call goes through zip(), bound when it is opened.
#define KELM_ZIP_FUNCTIONS(X) \
    X(zip_, discard) \
    X(zip_, fclose) \
    X(zip_, source_free) \
    X(zip_, error_init) \
    X(zip_, open_from_source) \
    X(zip_, error_strerror) \
    X(zip_, error_fini) \
    X(zip_, get_num_entries) \
    X(zip_, get_name) \
    X(zip_, stat_init) \
    X(zip_, stat_index) \
    X(zip_, fopen_index) \
    X(zip_, fread) \
    X(zip_, file_get_error) \
    X(zip_, source_file_create) \
    X(zip_, source_buffer_create)
struct ZipLibrary {
    KELM_ZIP_FUNCTIONS(KELM_DYNLIB_MEMBER)
    bool loaded = false;
};

// Any thread; opened once. The readers check `loaded` before any other use.
const ZipLibrary &zip()
{
    static const ZipLibrary functions = dynlib::bindTable<ZipLibrary>(
        KELM_LIBZIP_SONAME, [](dynlib::SystemLibrary &library, ZipLibrary &table) { KELM_ZIP_FUNCTIONS(KELM_DYNLIB_BIND) });
    return functions;
}

// Without libzip no package can be read: every read is refused as unreadable, saying why.
AppPackage withoutZipLibrary()
{
    AppPackage package;
    package.fault = PackageFault::Unreadable;
    package.detail = KELM_LIBZIP_SONAME " cannot be opened";
    return package;
}

// Real Info.plist files are a few KiB; a few MiB is already far beyond any.
constexpr zip_uint64_t kMaxInfoPlist = 4 * 1024 * 1024;
constexpr int kMaxPlistDepth = 32;
constexpr std::size_t kMaxPlistObjects = 200000;

struct ArchiveCloser {
    void operator()(zip_t *archive) const { zip().discard(archive); }
};
struct FileCloser {
    void operator()(zip_file_t *file) const { zip().fclose(file); }
};
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};

std::string deviceText(const std::string &utf8) { return text::utf8ToGb18030(utf8); }

std::string stringOf(plist_t dict, const char *key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return {};
    char *value = nullptr;
    plist_get_string_val(node, &value);
    std::string out = value != nullptr ? value : "";
    std::free(value);
    return deviceText(out);
}

void readInfo(plist_t info, AppPackage &package)
{
    package.bundleId = stringOf(info, "CFBundleIdentifier");
    package.displayName = stringOf(info, "CFBundleDisplayName");
    if (package.displayName.empty())
        package.displayName = stringOf(info, "CFBundleName");
    package.shortVersion = stringOf(info, "CFBundleShortVersionString");
    package.bundleVersion = stringOf(info, "CFBundleVersion");
    package.minimumOsVersion = stringOf(info, "MinimumOSVersion");
    plist_t families = plist_dict_get_item(info, "UIDeviceFamily");
    if (families != nullptr && plist_get_node_type(families) == PLIST_ARRAY) {
        for (uint32_t i = 0; i < plist_array_get_size(families); ++i) {
            plist_t item = plist_array_get_item(families, i);
            if (plist_get_node_type(item) == PLIST_UINT) {
                uint64_t family = 0;
                plist_get_uint_val(item, &family);
                package.deviceFamilies.push_back(static_cast<int64_t>(family));
            } else if (plist_get_node_type(item) == PLIST_STRING) { // some old packages write "1"
                char *value = nullptr;
                plist_get_string_val(item, &value);
                package.deviceFamilies.push_back(value != nullptr ? std::strtoll(value, nullptr, 10) : 0);
                std::free(value);
            }
        }
    } else if (families != nullptr && plist_get_node_type(families) == PLIST_UINT) {
        uint64_t family = 0;
        plist_get_uint_val(families, &family);
        package.deviceFamilies.push_back(static_cast<int64_t>(family));
    }
}

// "Payload/<Name>.app/Info.plist" with <Name>.app a single folder name: the app folder, else "".
std::string appFolderOf(const std::string &entry)
{
    const std::string prefix = "Payload/", suffix = "/Info.plist";
    if (entry.size() <= prefix.size() + suffix.size() || entry.compare(0, prefix.size(), prefix) != 0
        || entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    const std::string folder = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    if (folder.find('/') != std::string::npos || folder.size() <= 4 || folder.compare(folder.size() - 4, 4, ".app") != 0)
        return {};
    return folder;
}

AppPackage readArchive(zip_source_t *source, uint64_t size)
{
    AppPackage package;
    package.fileSize = size;
    if (size == 0) {
        zip().source_free(source);
        package.fault = PackageFault::Empty;
        return package;
    }
    zip_error_t error;
    zip().error_init(&error);
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip().open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        package.fault = PackageFault::NotZip;
        package.detail = zip().error_strerror(&error);
        zip().error_fini(&error);
        zip().source_free(source);
        return package;
    }
    zip().error_fini(&error);

    bool payload = false;
    zip_int64_t infoIndex = -1;
    const zip_int64_t count = zip().get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip().get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        if (name == nullptr)
            continue;
        const std::string entry = name;
        if (entry.compare(0, 8, "Payload/") == 0 && entry.find(".app/") != std::string::npos)
            payload = true;
        const std::string folder = appFolderOf(entry);
        if (!folder.empty() && infoIndex < 0) {
            infoIndex = i;
            package.appFolder = deviceText(folder);
        }
    }
    if (!payload) {
        package.fault = PackageFault::NoPayload;
        return package;
    }
    if (infoIndex < 0) {
        package.fault = PackageFault::NoInfoPlist;
        return package;
    }
    zip_stat_t st;
    zip().stat_init(&st);
    if (zip().stat_index(archive.get(), static_cast<zip_uint64_t>(infoIndex), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)
        || st.size == 0 || st.size > kMaxInfoPlist) {
        package.fault = PackageFault::BadInfoPlist;
        return package;
    }
    std::unique_ptr<zip_file_t, FileCloser> file(zip().fopen_index(archive.get(), static_cast<zip_uint64_t>(infoIndex), 0));
    std::string bytes(st.size, '\0');
    // libzip checks the entry's CRC when it is read to its end: a damaged entry fails here.
    if (!file || zip().fread(file.get(), bytes.data(), st.size) != static_cast<zip_int64_t>(st.size)) {
        package.fault = PackageFault::BadInfoPlist;
        if (file)
            package.detail = zip().error_strerror(zip().file_get_error(file.get()));
        return package;
    }
    char probe = 0;
    if (zip().fread(file.get(), &probe, 1) != 0) { // more than its directory said, or a bad checksum
        package.fault = PackageFault::BadInfoPlist;
        return package;
    }
    if (!amd::frameShapeAllowed(bytes, kMaxPlistDepth, kMaxPlistObjects, amd::kMaxFrameBytes)) {
        package.fault = PackageFault::BadInfoPlist;
        return package;
    }
    plist_t parsed = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    std::unique_ptr<void, PlistFree> info(parsed);
    if (parsed == nullptr || plist_get_node_type(parsed) != PLIST_DICT) {
        package.fault = PackageFault::BadInfoPlist;
        return package;
    }
    readInfo(parsed, package);
    return package;
}

} // namespace

AppPackage readAppPackage(std::string_view path)
{
    if (!zip().loaded)
        return withoutZipLibrary();
    const std::string utf8 = text::gbkToUtf8(path);
    struct stat st;
    if (::stat(utf8.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        AppPackage package;
        package.fault = PackageFault::Unreadable;
        return package;
    }
    zip_error_t error;
    zip().error_init(&error);
    zip_source_t *source = zip().source_file_create(utf8.c_str(), 0, -1, &error);
    zip().error_fini(&error);
    if (source == nullptr) {
        AppPackage package;
        package.fault = PackageFault::Unreadable;
        return package;
    }
    return readArchive(source, static_cast<uint64_t>(st.st_size));
}

AppPackage readAppPackageBytes(const void *data, std::size_t size)
{
    if (!zip().loaded)
        return withoutZipLibrary();
    zip_error_t error;
    zip().error_init(&error);
    zip_source_t *source = zip().source_buffer_create(size > 0 ? data : "", size, 0, &error);
    zip().error_fini(&error);
    if (source == nullptr) {
        AppPackage package;
        package.fault = PackageFault::Unreadable;
        return package;
    }
    return readArchive(source, size);
}

} // namespace platform::archive
