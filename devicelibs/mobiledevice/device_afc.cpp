// kelm_device_afc_* and kelm_device_house_arrest_open: AFC over a service connection of its own
// (job_connection.h). One request is in flight at a time per connection; a reply that does not
// fit the request breaks the connection, since what follows it on the socket can no longer be
// trusted.
#include "device_afc.h"

#include "afc_packet.h"
#include "job_connection.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

using namespace amd;

struct KelmAfcConnection {
    std::mutex mutex;
    std::unique_ptr<JobConnection> service;
    uint64_t nextPacket = 0;
    int32_t broken = kAMDSuccess; // the code that broke the connection, then returned by every call
};

namespace {

// Reads are asked for in blocks this large: big enough that the per-request round trip vanishes
// against the transfer, small enough for a phone to answer without delay.
constexpr uint64_t kReadBlock = 4u * 1024 * 1024;
// Writes go in packets this large.
constexpr uint64_t kWriteBlock = 1u * 1024 * 1024;
// Listings and info answers are small; a reply to them above this is refused.
constexpr uint64_t kMaxSmallReply = 16u * 1024 * 1024;

// A device status that is not one of the small AFC numbers is still a refusal, never success.
int32_t statusCode(uint64_t status)
{
    return status >= 1 && status <= 63 ? static_cast<int32_t>(status) : kKelmAfcUnknownError;
}

// Sends one request and reads the reply's header. On success the caller reads the reply's
// remaining header.entireLength - 40 bytes. Transport failures break the connection.
int32_t exchange(KelmAfcConnection &afc, uint64_t operation, std::string_view arguments, std::string_view payload,
                 afc::Header &reply, uint64_t maxReply)
{
    if (afc.broken != kAMDSuccess)
        return afc.broken == kAMDDeviceDisconnectedError ? afc.broken : kAMDNotConnectedError;
    const uint64_t packet = afc.nextPacket++;
    const std::string request = afc::buildPacket(packet, operation, arguments, payload);
    int32_t r = afc.service->send(request.data(), request.size());
    char header[afc::kHeaderSize];
    if (r == kAMDSuccess)
        r = afc.service->receive(header, sizeof header);
    if (r != kAMDSuccess) {
        afc.broken = r;
        return r;
    }
    const std::optional<afc::Header> h = afc::readHeader(header, sizeof header, maxReply + afc::kHeaderSize);
    if (!h || h->packetNum != packet) {
        afc.broken = kAMDInvalidResponseError;
        return kAMDInvalidResponseError;
    }
    reply = *h;
    return kAMDSuccess;
}

int32_t receiveRest(KelmAfcConnection &afc, const afc::Header &h, std::string &body)
{
    body.assign(h.entireLength - afc::kHeaderSize, '\0');
    const int32_t r = afc.service->receive(body.data(), body.size());
    if (r != kAMDSuccess)
        afc.broken = r;
    return r;
}

// One request whose answer is either STATUS or the expected operation; the expected reply's body
// lands in body. A STATUS 0 where data was expected is an invalid answer (nothing to return).
int32_t request(KelmAfcConnection &afc, uint64_t operation, std::string_view arguments, std::string_view payload,
                uint64_t expected, std::string &body)
{
    afc::Header h;
    if (const int32_t r = exchange(afc, operation, arguments, payload, h, kMaxSmallReply); r != kAMDSuccess)
        return r;
    if (const int32_t r = receiveRest(afc, h, body); r != kAMDSuccess)
        return r;
    if (h.operation == afc::Status) {
        const std::optional<uint64_t> status = afc::readU64(body);
        if (!status)
            return kAMDInvalidResponseError;
        if (*status != 0)
            return statusCode(*status);
        return expected == afc::Status ? kAMDSuccess : kAMDInvalidResponseError;
    }
    if (h.operation != expected) {
        afc.broken = kAMDInvalidResponseError; // an answer to something else: out of step
        return kAMDInvalidResponseError;
    }
    return kAMDSuccess;
}

std::string pathArgument(const char *path) { return std::string(path) + '\0'; }

// Runs body(KelmAfcConnection&) under the connection's lock, after checking the arguments.
template <class Body>
int32_t onConnection(KelmAfcConnectionRef afc, bool argumentsOk, Body body)
{
    if (afc == nullptr || !argumentsOk)
        return kAMDInvalidArgumentError;
    std::lock_guard lock(afc->mutex);
    return body(*afc);
}

int32_t simplePathRequest(KelmAfcConnectionRef afc, uint64_t operation, const char *path)
{
    return onConnection(afc, path != nullptr, [&](KelmAfcConnection &c) {
        std::string body;
        return request(c, operation, pathArgument(path), {}, afc::Status, body);
    });
}

int64_t nanoseconds(const std::map<std::string, std::string> &pairs, const char *key)
{
    auto it = pairs.find(key);
    if (it == pairs.end())
        return 0;
    const std::optional<uint64_t> v = afc::readDecimal(it->second);
    return v && *v <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(*v) : 0;
}

uint64_t number(const std::map<std::string, std::string> &pairs, const char *key)
{
    auto it = pairs.find(key);
    if (it == pairs.end())
        return 0;
    return afc::readDecimal(it->second).value_or(0);
}

void copyText(char *into, size_t room, const std::string &text)
{
    const size_t n = std::min(room - 1, text.size());
    std::memcpy(into, text.data(), n);
    into[n] = '\0';
}

int32_t openConnection(uint32_t device, const char *serviceName, KelmAfcConnectionRef *afc,
                       const char *bundleId, int32_t container)
{
    std::unique_ptr<JobConnection> service;
    int32_t r = JobConnection::open(device, serviceName, service);
    if (r != kAMDSuccess)
        return r;
    if (bundleId != nullptr) {
        // house_arrest: one request names the app's folder; the same socket then speaks AFC.
        plist_t vend = plist_new_dict();
        plist_dict_set_item(vend, "Command", plist_new_string(container == 1 ? "VendContainer" : "VendDocuments"));
        plist_dict_set_item(vend, "Identifier", plist_new_string(bundleId));
        r = service->sendPlist(vend);
        plist_free(vend);
        plist_t answer = nullptr;
        if (r == kAMDSuccess)
            r = service->receivePlist(&answer, 64 * 1024);
        if (r == kAMDSuccess) {
            plist_t status = plist_dict_get_item(answer, "Status");
            plist_t error = plist_dict_get_item(answer, "Error");
            char *text = nullptr;
            if (status != nullptr && plist_get_node_type(status) == PLIST_STRING)
                plist_get_string_val(status, &text);
            if (text != nullptr && std::strcmp(text, "Complete") == 0)
                r = kAMDSuccess;
            else if (error != nullptr)
                r = kKelmAppNotSharedError; // InstallationLookupFailed and its kin: no folder for this app
            else
                r = kAMDInvalidResponseError;
            free(text);
        }
        plist_free(answer);
        if (r != kAMDSuccess)
            return r;
    }
    auto *connection = new KelmAfcConnection;
    connection->service = std::move(service);
    *afc = connection;
    return kAMDSuccess;
}

} // namespace

extern "C" {

KELM_AMD_EXPORT int32_t kelm_device_afc_open(uint32_t device, KelmAfcConnectionRef *afc)
{
    if (afc == nullptr)
        return kAMDInvalidArgumentError;
    *afc = nullptr;
    return openConnection(device, "com.apple.afc", afc, nullptr, 0);
}

KELM_AMD_EXPORT int32_t kelm_device_house_arrest_open(uint32_t device, const char *bundleId, int32_t container,
                                                      KelmAfcConnectionRef *afc)
{
    if (afc == nullptr)
        return kAMDInvalidArgumentError;
    *afc = nullptr;
    if (bundleId == nullptr || *bundleId == '\0' || (container != 0 && container != 1))
        return kAMDInvalidArgumentError;
    return openConnection(device, "com.apple.mobile.house_arrest", afc, bundleId, container);
}

KELM_AMD_EXPORT int32_t kelm_device_afc_close(KelmAfcConnectionRef afc)
{
    delete afc;
    return kAMDSuccess;
}

KELM_AMD_EXPORT void kelm_device_afc_free(void *memory) { std::free(memory); }

KELM_AMD_EXPORT int32_t kelm_device_afc_read_directory(KelmAfcConnectionRef afc, const char *path, char **names,
                                                       uint32_t *count)
{
    if (names != nullptr)
        *names = nullptr;
    if (count != nullptr)
        *count = 0;
    return onConnection(afc, path != nullptr && names != nullptr && count != nullptr, [&](KelmAfcConnection &c) {
        std::string body;
        if (const int32_t r = request(c, afc::ReadDir, pathArgument(path), {}, afc::Data, body); r != kAMDSuccess)
            return r;
        const std::vector<std::string> list = afc::readNames(body, true);
        if (list.empty())
            return kAMDSuccess;
        size_t total = 0;
        for (const std::string &n : list)
            total += n.size() + 1;
        char *block = static_cast<char *>(std::malloc(total));
        if (block == nullptr)
            return kAMDNoResourcesError;
        char *at = block;
        for (const std::string &n : list) {
            std::memcpy(at, n.c_str(), n.size() + 1);
            at += n.size() + 1;
        }
        *names = block;
        *count = static_cast<uint32_t>(list.size());
        return kAMDSuccess;
    });
}

KELM_AMD_EXPORT int32_t kelm_device_afc_get_file_info(KelmAfcConnectionRef afc, const char *path,
                                                      KelmAfcFileInfo *info)
{
    if (info != nullptr)
        std::memset(info, 0, sizeof *info);
    return onConnection(afc, path != nullptr && info != nullptr, [&](KelmAfcConnection &c) {
        std::string body;
        if (const int32_t r = request(c, afc::GetFileInfo, pathArgument(path), {}, afc::Data, body); r != kAMDSuccess)
            return r;
        const auto pairs = afc::readPairs(body);
        if (!pairs.count("st_ifmt"))
            return kAMDInvalidResponseError;
        const std::string &kind = pairs.at("st_ifmt");
        info->type = kind == "S_IFREG" ? kKelmAfcFile
                     : kind == "S_IFDIR" ? kKelmAfcDirectory
                     : kind == "S_IFLNK" ? kKelmAfcLink
                                         : kKelmAfcOther;
        info->size = number(pairs, "st_size");
        info->blocks = number(pairs, "st_blocks");
        info->links = static_cast<uint32_t>(std::min<uint64_t>(number(pairs, "st_nlink"), UINT32_MAX));
        info->modifiedNs = nanoseconds(pairs, "st_mtime");
        info->createdNs = nanoseconds(pairs, "st_birthtime");
        if (auto it = pairs.find("LinkTarget"); it != pairs.end())
            copyText(info->linkTarget, sizeof info->linkTarget, it->second);
        return kAMDSuccess;
    });
}

KELM_AMD_EXPORT int32_t kelm_device_afc_get_device_info(KelmAfcConnectionRef afc, KelmAfcDeviceInfo *info)
{
    if (info != nullptr)
        std::memset(info, 0, sizeof *info);
    return onConnection(afc, info != nullptr, [&](KelmAfcConnection &c) {
        std::string body;
        if (const int32_t r = request(c, afc::GetDeviceInfo, {}, {}, afc::Data, body); r != kAMDSuccess)
            return r;
        const auto pairs = afc::readPairs(body);
        if (!pairs.count("FSTotalBytes") || !pairs.count("FSFreeBytes"))
            return kAMDInvalidResponseError;
        info->totalBytes = number(pairs, "FSTotalBytes");
        info->freeBytes = number(pairs, "FSFreeBytes");
        info->blockSize = static_cast<uint32_t>(std::min<uint64_t>(number(pairs, "FSBlockSize"), UINT32_MAX));
        if (auto it = pairs.find("Model"); it != pairs.end())
            copyText(info->model, sizeof info->model, it->second);
        return kAMDSuccess;
    });
}

KELM_AMD_EXPORT int32_t kelm_device_afc_make_directory(KelmAfcConnectionRef afc, const char *path)
{
    return simplePathRequest(afc, afc::MakeDir, path);
}

KELM_AMD_EXPORT int32_t kelm_device_afc_remove_path(KelmAfcConnectionRef afc, const char *path)
{
    return simplePathRequest(afc, afc::RemovePath, path);
}

KELM_AMD_EXPORT int32_t kelm_device_afc_remove_path_and_contents(KelmAfcConnectionRef afc, const char *path)
{
    return simplePathRequest(afc, afc::RemovePathAndContents, path);
}

KELM_AMD_EXPORT int32_t kelm_device_afc_rename_path(KelmAfcConnectionRef afc, const char *from, const char *to)
{
    return onConnection(afc, from != nullptr && to != nullptr, [&](KelmAfcConnection &c) {
        std::string body;
        return request(c, afc::RenamePath, pathArgument(from) + pathArgument(to), {}, afc::Status, body);
    });
}

KELM_AMD_EXPORT int32_t kelm_device_afc_file_open(KelmAfcConnectionRef afc, const char *path, int32_t mode,
                                                  uint64_t *file)
{
    if (file != nullptr)
        *file = 0;
    return onConnection(afc, path != nullptr && file != nullptr && mode >= 1 && mode <= 6, [&](KelmAfcConnection &c) {
        std::string body;
        const int32_t r = request(c, afc::FileOpen, afc::u64Bytes(static_cast<uint64_t>(mode)) + pathArgument(path),
                                  {}, afc::FileOpenResult, body);
        if (r != kAMDSuccess)
            return r;
        const std::optional<uint64_t> handle = afc::readU64(body);
        if (!handle)
            return kAMDInvalidResponseError;
        *file = *handle;
        return kAMDSuccess;
    });
}

KELM_AMD_EXPORT int32_t kelm_device_afc_file_read(KelmAfcConnectionRef afc, uint64_t file, void *buffer,
                                                  uint64_t length, uint64_t *got)
{
    if (got != nullptr)
        *got = 0;
    return onConnection(afc, got != nullptr && (buffer != nullptr || length == 0), [&](KelmAfcConnection &c) {
        char *at = static_cast<char *>(buffer);
        while (*got < length) {
            const uint64_t ask = std::min(kReadBlock, length - *got);
            afc::Header h;
            int32_t r = exchange(c, afc::FileRead, afc::u64Bytes(file) + afc::u64Bytes(ask), {}, h, afc::kMaxReadBlock);
            if (r != kAMDSuccess)
                return r;
            const uint64_t size = h.entireLength - afc::kHeaderSize;
            if (h.operation == afc::Data && size <= ask) {
                // Straight into the caller's buffer: the data is never copied on our side.
                r = c.service->receive(at + *got, size);
                if (r != kAMDSuccess) {
                    c.broken = r;
                    return r;
                }
                *got += size;
                if (size < ask)
                    return kAMDSuccess; // the end of the file
                continue;
            }
            std::string body;
            if (r = receiveRest(c, h, body); r != kAMDSuccess)
                return r;
            if (h.operation == afc::Status) {
                const std::optional<uint64_t> status = afc::readU64(body);
                if (status && *status != 0)
                    return statusCode(*status);
            }
            c.broken = kAMDInvalidResponseError; // more than asked for, or an answer to something else
            return kAMDInvalidResponseError;
        }
        return kAMDSuccess;
    });
}

KELM_AMD_EXPORT int32_t kelm_device_afc_file_write(KelmAfcConnectionRef afc, uint64_t file, const void *buffer,
                                                   uint64_t length)
{
    return onConnection(afc, buffer != nullptr || length == 0, [&](KelmAfcConnection &c) {
        const char *at = static_cast<const char *>(buffer);
        uint64_t done = 0;
        do {
            const uint64_t part = std::min(kWriteBlock, length - done);
            std::string body;
            const int32_t r = request(c, afc::FileWrite, afc::u64Bytes(file), std::string_view(at + done, part),
                                      afc::Status, body);
            if (r != kAMDSuccess)
                return r;
            done += part;
        } while (done < length);
        return kAMDSuccess;
    });
}

KELM_AMD_EXPORT int32_t kelm_device_afc_file_seek(KelmAfcConnectionRef afc, uint64_t file, int64_t offset,
                                                  int32_t whence)
{
    return onConnection(afc, whence >= 0 && whence <= 2, [&](KelmAfcConnection &c) {
        std::string body;
        return request(c, afc::FileSeek,
                       afc::u64Bytes(file) + afc::u64Bytes(static_cast<uint64_t>(whence)) +
                           afc::u64Bytes(static_cast<uint64_t>(offset)),
                       {}, afc::Status, body);
    });
}

KELM_AMD_EXPORT int32_t kelm_device_afc_file_tell(KelmAfcConnectionRef afc, uint64_t file, uint64_t *position)
{
    if (position != nullptr)
        *position = 0;
    return onConnection(afc, position != nullptr, [&](KelmAfcConnection &c) {
        std::string body;
        if (const int32_t r = request(c, afc::FileTell, afc::u64Bytes(file), {}, afc::FileTellResult, body);
            r != kAMDSuccess)
            return r;
        const std::optional<uint64_t> at = afc::readU64(body);
        if (!at)
            return kAMDInvalidResponseError;
        *position = *at;
        return kAMDSuccess;
    });
}

KELM_AMD_EXPORT int32_t kelm_device_afc_file_set_size(KelmAfcConnectionRef afc, uint64_t file, uint64_t size)
{
    return onConnection(afc, true, [&](KelmAfcConnection &c) {
        std::string body;
        return request(c, afc::FileSetSize, afc::u64Bytes(file) + afc::u64Bytes(size), {}, afc::Status, body);
    });
}

KELM_AMD_EXPORT int32_t kelm_device_afc_file_lock(KelmAfcConnectionRef afc, uint64_t file, uint64_t operation)
{
    return onConnection(afc, true, [&](KelmAfcConnection &c) {
        std::string body;
        return request(c, afc::FileLock, afc::u64Bytes(file) + afc::u64Bytes(operation), {}, afc::Status, body);
    });
}

KELM_AMD_EXPORT int32_t kelm_device_afc_file_close(KelmAfcConnectionRef afc, uint64_t file)
{
    return onConnection(afc, true, [&](KelmAfcConnection &c) {
        std::string body;
        return request(c, afc::FileClose, afc::u64Bytes(file), {}, afc::Status, body);
    });
}

} // extern "C"
