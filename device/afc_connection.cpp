// AfcConnection: each method forwards to the device library's kelm_device_afc_* export of the same
// job, bound at first use (library_binding.h). The structures below are this program's own
// declarations of what those functions fill in.
#include "device/afc_connection.h"

#include "device/library_binding.h"
#include "device/result_codes.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr DeviceLibrary kMD = DeviceLibrary::MobileDevice;

struct LibraryFileInfo {
    uint64_t size;
    uint64_t blocks;
    uint32_t links;
    int32_t type;
    int64_t modifiedNs;
    int64_t createdNs;
    char linkTarget[1024];
};

struct LibraryDeviceInfo {
    uint64_t totalBytes;
    uint64_t freeBytes;
    uint32_t blockSize;
    char model[64];
};

using Ref = void *;

int32_t pathCall(BoundFunction<int32_t(Ref, const char *)> &f, Ref ref, const std::string &path)
{
    return f.call(kAMDUndefinedError, ref, path.c_str());
}

} // namespace

int32_t AfcConnection::openMedia(uint32_t device, std::unique_ptr<AfcConnection> &out)
{
    static BoundFunction<int32_t(uint32_t, Ref *)> f(kMD, "kelm_device_afc_open");
    out.reset();
    Ref ref = nullptr;
    const int32_t r = f.call(kAMDUndefinedError, device, &ref);
    if (r == 0 && ref != nullptr)
        out.reset(new AfcConnection(ref));
    return r == 0 && ref == nullptr ? kAMDUndefinedError : r;
}

int32_t AfcConnection::openApp(uint32_t device, const std::string &bundleId, bool wholeContainer,
                               std::unique_ptr<AfcConnection> &out)
{
    static BoundFunction<int32_t(uint32_t, const char *, int32_t, Ref *)> f(kMD, "kelm_device_house_arrest_open");
    out.reset();
    Ref ref = nullptr;
    const int32_t r = f.call(kAMDUndefinedError, device, bundleId.c_str(), wholeContainer ? 1 : 0, &ref);
    if (r == 0 && ref != nullptr)
        out.reset(new AfcConnection(ref));
    return r == 0 && ref == nullptr ? kAMDUndefinedError : r;
}

AfcConnection::~AfcConnection()
{
    static BoundFunction<int32_t(Ref)> f(kMD, "kelm_device_afc_close");
    f.call(kAMDUndefinedError, ref_);
}

int32_t AfcConnection::list(const std::string &path, std::vector<std::string> &names)
{
    static BoundFunction<int32_t(Ref, const char *, char **, uint32_t *)> f(kMD, "kelm_device_afc_read_directory");
    static BoundFunction<void(void *)> release(kMD, "kelm_device_afc_free");
    names.clear();
    char *block = nullptr;
    uint32_t count = 0;
    const int32_t r = f.call(kAMDUndefinedError, ref_, path.c_str(), &block, &count);
    const char *at = block;
    for (uint32_t i = 0; r == 0 && at != nullptr && i < count; ++i) {
        names.emplace_back(at);
        at += names.back().size() + 1;
    }
    if (block != nullptr)
        release.call(0, block);
    return r;
}

int32_t AfcConnection::info(const std::string &path, AfcEntryInfo &info)
{
    static BoundFunction<int32_t(Ref, const char *, LibraryFileInfo *)> f(kMD, "kelm_device_afc_get_file_info");
    LibraryFileInfo raw;
    std::memset(&raw, 0, sizeof raw);
    info = AfcEntryInfo{};
    const int32_t r = f.call(kAMDUndefinedError, ref_, path.c_str(), &raw);
    if (r != 0)
        return r;
    raw.linkTarget[sizeof raw.linkTarget - 1] = '\0';
    info.size = raw.size;
    info.type = raw.type >= 0 && raw.type <= 3 ? static_cast<AfcEntryType>(raw.type) : AfcEntryType::Other;
    info.modifiedNs = raw.modifiedNs;
    info.createdNs = raw.createdNs;
    info.linkTarget = raw.linkTarget;
    return 0;
}

int32_t AfcConnection::space(uint64_t &totalBytes, uint64_t &freeBytes)
{
    static BoundFunction<int32_t(Ref, LibraryDeviceInfo *)> f(kMD, "kelm_device_afc_get_device_info");
    LibraryDeviceInfo raw;
    std::memset(&raw, 0, sizeof raw);
    const int32_t r = f.call(kAMDUndefinedError, ref_, &raw);
    totalBytes = r == 0 ? raw.totalBytes : 0;
    freeBytes = r == 0 ? raw.freeBytes : 0;
    return r;
}

int32_t AfcConnection::makeDirectory(const std::string &path)
{
    static BoundFunction<int32_t(Ref, const char *)> f(kMD, "kelm_device_afc_make_directory");
    return pathCall(f, ref_, path);
}

int32_t AfcConnection::remove(const std::string &path)
{
    static BoundFunction<int32_t(Ref, const char *)> f(kMD, "kelm_device_afc_remove_path");
    return pathCall(f, ref_, path);
}

int32_t AfcConnection::removeAll(const std::string &path)
{
    static BoundFunction<int32_t(Ref, const char *)> f(kMD, "kelm_device_afc_remove_path_and_contents");
    return pathCall(f, ref_, path);
}

int32_t AfcConnection::rename(const std::string &from, const std::string &to)
{
    static BoundFunction<int32_t(Ref, const char *, const char *)> f(kMD, "kelm_device_afc_rename_path");
    return f.call(kAMDUndefinedError, ref_, from.c_str(), to.c_str());
}

int32_t AfcConnection::openFile(const std::string &path, AfcOpenMode mode, uint64_t &file)
{
    static BoundFunction<int32_t(Ref, const char *, int32_t, uint64_t *)> f(kMD, "kelm_device_afc_file_open");
    file = 0;
    return f.call(kAMDUndefinedError, ref_, path.c_str(), static_cast<int32_t>(mode), &file);
}

int32_t AfcConnection::read(uint64_t file, void *buffer, uint64_t length, uint64_t &got)
{
    static BoundFunction<int32_t(Ref, uint64_t, void *, uint64_t, uint64_t *)> f(kMD, "kelm_device_afc_file_read");
    got = 0;
    return f.call(kAMDUndefinedError, ref_, file, buffer, length, &got);
}

int32_t AfcConnection::write(uint64_t file, const void *buffer, uint64_t length)
{
    static BoundFunction<int32_t(Ref, uint64_t, const void *, uint64_t)> f(kMD, "kelm_device_afc_file_write");
    return f.call(kAMDUndefinedError, ref_, file, buffer, length);
}

int32_t AfcConnection::setSize(uint64_t file, uint64_t size)
{
    static BoundFunction<int32_t(Ref, uint64_t, uint64_t)> f(kMD, "kelm_device_afc_file_set_size");
    return f.call(kAMDUndefinedError, ref_, file, size);
}

int32_t AfcConnection::seek(uint64_t file, int64_t offset)
{
    static BoundFunction<int32_t(Ref, uint64_t, int64_t, int32_t)> f(kMD, "kelm_device_afc_file_seek");
    return f.call(kAMDUndefinedError, ref_, file, offset, 0);
}

int32_t AfcConnection::closeFile(uint64_t file)
{
    static BoundFunction<int32_t(Ref, uint64_t)> f(kMD, "kelm_device_afc_file_close");
    return f.call(kAMDUndefinedError, ref_, file);
}
