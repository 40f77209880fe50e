// The virtual phone's mobilebackup2 endpoint. DeviceLink messages are property-list arrays behind a
// 4-byte big-endian length (binary from the phone); file contents travel between them as raw
// blocks: [u32 length+1][code][bytes], code 0x0C file data, 0x00 end of a file, 0x06 an error of the
// side that sends, 0x0B an error of the other side; a zero length ends a batch.
//
// A backup, as the phone drives it:
//   passcode wait (the user enters the passcode on the phone; ErrorCode 208 after the limit)
//   DLMessageGetFreeDiskSpace
//   DLContentsOfDirectory <udid>; when the host holds a finished backup and the host did not ask for
//     a full one: DLMessageDownloadFiles [Status.plist, Manifest.db] to learn what it has
//   DLMessageUploadFiles Status.plist (SnapshotState "new"), DLMessageCreateDirectory per hash folder,
//   DLMessageUploadFiles of the new and changed files in batches, DLMessageRemoveItems for the files
//   gone from the phone, Manifest.db (under a temporary name, then DLMessageMoveItems), Manifest.plist,
//   Status.plist (SnapshotState "finished"), and a final DLMessageProcessMessage with ErrorCode 0.
// A restore: passcode wait, DLMessageDownloadFiles of Status.plist, Manifest.plist, Manifest.db and
// Info.plist, the password check of an encrypted backup (ErrorCode 207), the version check, then the
// files in batches, each compared with its Manifest.db digest; the phone's files change only when
// every file arrived whole, and the phone restarts after the host disconnects.
// ChangePassword: after the passcode wait, backup encryption on, off or a new password; a wrong old
// password is refused with ErrorCode 207.
//
// Files: each has a domain, a relative path, a size and a seed; its bytes are a pseudo-random stream
// of the seed, so a 500 MB phone costs no memory. Manifest.db is SQLite with the Files and Properties
// tables of a real backup; each Files row's blob is a binary plist in the keyed-archive shape with
// Size and Digest (SHA-1 of the plain contents). An encrypted backup's file contents are XORed with a
// key stream from the backup password (not real cryptography: only the phone must be able to tell a
// right password from a wrong one), and Manifest.plist's BackupKeyBag holds a salted hash of it.
#include "backup_service.h"

#include "device_registry.h"
#include "device_tls.h"
#include "log.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <poll.h>
#include <set>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace vi {
namespace {

constexpr uint32_t kMaxMessage = 64u * 1024 * 1024;
constexpr uint32_t kMaxPath = 4096;
constexpr uint32_t kMaxBlock = 16u * 1024 * 1024;
constexpr std::size_t kChunk = 64 * 1024;
constexpr uint64_t kBatchBytes = 16u * 1024 * 1024;
constexpr std::size_t kBatchFiles = 50;
constexpr char kCodeFileData = 0x0C;
constexpr char kCodeSuccess = 0x00;
constexpr char kCodeLocalError = 0x06;
constexpr char kCodeRemoteError = 0x0B;
constexpr uint64_t kMacEpoch = 978307200; // 2001-01-01, the zero of plist dates

struct PhoneFile {
    std::string domain;
    std::string path;
    uint64_t size = 0;
    uint64_t seed = 0;
    int64_t modified = 0; // Unix time the file last changed
};

// What the phone keeps about one file as it is now: the digest of its contents and its Manifest.db
// record (the keyed-archive blob). Made once per state of the file (seed, size, modified) and reused
// by every backup while the file stays as it is, as a phone keeps its file records instead of
// deriving them again for each backup.
struct FileRecord {
    uint64_t seed = 0;
    uint64_t size = 0;
    int64_t modified = 0;
    std::string sha1;
    std::string blob;
    bool describes(const PhoneFile &f) const { return seed == f.seed && size == f.size && modified == f.modified; }
};

std::string hex(const unsigned char *p, std::size_t n)
{
    static const char *const digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string digestOf(const EVP_MD *md, const std::string &data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    return std::string(reinterpret_cast<char *>(out), n);
}

// The name of a file in a backup: SHA-1 of "domain-relativePath", as every backup tool expects.
std::string fileIdOf(const PhoneFile &f)
{
    const std::string d = digestOf(EVP_sha1(), f.domain + "-" + f.path);
    return hex(reinterpret_cast<const unsigned char *>(d.data()), d.size());
}

uint64_t splitmix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Bytes [offset, offset+n) of a file's contents; offset is a multiple of 8.
void fillContent(uint64_t seed, uint64_t offset, char *out, std::size_t n)
{
    for (std::size_t i = 0; i < n; i += 8) {
        const uint64_t word = splitmix(seed * 0x100000001B3ull + (offset + i) / 8);
        std::memcpy(out + i, &word, std::min<std::size_t>(8, n - i));
    }
}

// The key stream of an encrypted backup for one file.
void applyKeyStream(const std::string &password, const std::string &fileId, uint64_t offset, char *data,
                    std::size_t n)
{
    if (password.empty())
        return;
    const std::string key = digestOf(EVP_sha256(), password + "/" + fileId);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<char>(data[i] ^ key[(offset + i) % key.size()]);
}

// What one phone holds, kept per udid for the life of the server (a phone keeps its data across
// unplug, plug and restart).
struct PhoneData {
    std::mutex mutex; // guards everything below but passcodeEntered
    std::map<std::string, PhoneFile> files; // by file id
    bool passcodeRequired = true;
    int passcodeLimitMs = 180000;
    int restartMs = 1500;
    std::size_t batchFiles = kBatchFiles; // files per DLMessageUploadFiles / DLMessageDownloadFiles
    std::string password; // backup password; used when WillEncrypt is true
    std::atomic<bool> passcodeEntered{false};
    std::atomic<bool> waitingForPasscode{false};
    std::atomic<bool> busy{false};
    // file id -> SHA-1 of the plain contents, as sent in this phone's last finished backup.
    std::unordered_map<std::string, std::string> lastBackupDigests;
    // file id -> the record of the file's current state (FileRecord), once a backup needed it.
    std::unordered_map<std::string, std::shared_ptr<const FileRecord>> records;
    // The Manifest.db this phone made last (the bytes of its file) and the record behind each of its
    // rows: the next one is this one with the rows that changed, as a phone keeps its database.
    std::string manifestImage;
    std::unordered_map<std::string, std::shared_ptr<const FileRecord>> manifestRows;
    // SHA-1 of contents -> the seed that makes them, for every file this phone ever sent, so a
    // restored file has the very bytes it had.
    std::map<std::string, uint64_t> seedByDigest;
    // seed/size -> SHA-1 of the contents: a phone knows which files changed without reading them all.
    std::map<std::pair<uint64_t, uint64_t>, std::string> digestBySeed;
    std::string lastBackup = "none";
    std::string lastRestore = "none";
    uint64_t nextSeed = 1;
};

std::mutex phonesMutex;
std::map<std::string, std::shared_ptr<PhoneData>> phones;

bool loadSetup(PhoneData &data, const std::string &udid, const std::string &setupText, bool lenient, std::string &error)
{
    data.passcodeRequired = !lenient;
    data.nextSeed = std::hash<std::string>{}(udid) | 1;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (setupText.empty())
        return true;
    const nlohmann::json setup = nlohmann::json::parse(setupText, nullptr, false);
    if (!setup.is_object()) {
        error = "backup: not an object";
        return false;
    }
    for (const auto &[member, v] : setup.items()) {
        if (member == "passcode" && v.is_boolean()) {
            data.passcodeRequired = v.get<bool>();
        } else if (member == "passcodeLimitMs" && v.is_number_unsigned()) {
            data.passcodeLimitMs = v.get<int>();
        } else if (member == "restartMs" && v.is_number_unsigned()) {
            data.restartMs = v.get<int>();
        } else if (member == "batchFiles" && v.is_number_unsigned() && v.get<std::size_t>() > 0) {
            data.batchFiles = v.get<std::size_t>();
        } else if (member == "password" && v.is_string()) {
            data.password = v.get<std::string>();
        } else if (member == "files" && v.is_array()) {
            for (const auto &f : v) {
                if (!f.is_object() || !f.value("domain", nlohmann::json()).is_string() ||
                    !f.value("path", nlohmann::json()).is_string() || !f.value("size", nlohmann::json()).is_number_unsigned()) {
                    error = "backup.files: each needs domain, path, size";
                    return false;
                }
                PhoneFile pf{f["domain"], f["path"], f["size"], data.nextSeed++, now};
                data.files[fileIdOf(pf)] = pf;
            }
        } else if (member == "generate" && v.is_object() && v.value("count", nlohmann::json()).is_number_unsigned() &&
                   v.value("bytes", nlohmann::json()).is_number_unsigned()) {
            // Sizes spread around the mean (half to one and a half times), summing to "bytes".
            const uint64_t count = v["count"], bytes = v["bytes"];
            uint64_t left = bytes;
            for (uint64_t i = 0; i < count; ++i) {
                const uint64_t mean = left / (count - i);
                uint64_t size = i + 1 == count ? left : mean / 2 + splitmix(i) % (mean + 1);
                size = std::min(size, left);
                left -= size;
                const std::string domain = i % 3 == 0 ? "HomeDomain" : "AppDomain-com.example.app" + std::to_string(i % 7);
                PhoneFile pf{domain, "Library/Data/" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".dat",
                             size, data.nextSeed++, now};
                data.files[fileIdOf(pf)] = pf;
            }
        } else {
            error = "backup: unknown member or wrong kind: " + member;
            return false;
        }
    }
    return true;
}

std::shared_ptr<PhoneData> phoneDataFor(Registry &registry, Device &device)
{
    std::string setup;
    bool lenient = false;
    {
        std::lock_guard lock(registry.mutex());
        setup = device.backupSetup;
        lenient = device.lenient;
    }
    std::lock_guard lock(phonesMutex);
    auto &slot = phones[device.udid];
    if (!slot) {
        slot = std::make_shared<PhoneData>();
        std::string error;
        if (!loadSetup(*slot, device.udid, setup, lenient, error))
            logLine(device.udid + " " + error);
    }
    return slot;
}

std::shared_ptr<PhoneData> existingPhoneData(const std::string &udid)
{
    std::lock_guard lock(phonesMutex);
    auto it = phones.find(udid);
    return it == phones.end() ? nullptr : it->second;
}

// ---- the DeviceLink connection ----

class Link {
public:
    Link(Registry &registry, const std::shared_ptr<Device> &device, int fd)
        : registry_(registry), device_(device), channel_(fd), fd_(fd)
    {
    }

    bool send(plist_t array)
    {
        const bool ok = channel_.writeFrame(plistToBinary(array));
        plist_free(array);
        return ok;
    }
    // The next whole message, or an empty node when the connection ended or the message is unreadable.
    PlistNode receive()
    {
        uint32_t be = 0;
        if (!channel_.readExact(&be, 4))
            return {};
        const uint32_t length = ntohl(be);
        if (length == 0 || length > kMaxMessage)
            return {};
        std::string body(length, '\0');
        if (!channel_.readExact(body.data(), body.size()))
            return {};
        PlistNode msg = plistFromWire(body.data(), body.size());
        if (!msg || plist_get_node_type(msg.get()) != PLIST_ARRAY || plist_array_get_size(msg.get()) < 1)
            return {};
        return msg;
    }
    bool raw(const void *data, std::size_t n) { return channel_.writeAll(data, n); }
    bool rawU32(uint32_t v)
    {
        const uint32_t be = htonl(v);
        return raw(&be, 4);
    }
    bool readRaw(void *data, std::size_t n) { return channel_.readExact(data, n); }
    bool readU32(uint32_t &v)
    {
        uint32_t be = 0;
        if (!readRaw(&be, 4))
            return false;
        v = ntohl(be);
        return true;
    }

    // Sends a request to the host and waits for its DLMessageStatusResponse; false when the
    // connection ended. code/detail are the answer's status and third element.
    bool statusOf(PlistNode &reply, int64_t &code)
    {
        reply = receive();
        if (!reply)
            return false;
        plist_t name = plist_array_get_item(reply.get(), 0);
        if (stringValue(name) != "DLMessageStatusResponse")
            return false;
        uint64_t c = 0;
        plist_t codeNode = plist_array_get_item(reply.get(), 1);
        if (codeNode && plist_get_node_type(codeNode) == PLIST_UINT)
            plist_get_uint_val(codeNode, &c);
        code = static_cast<int64_t>(c);
        return true;
    }

    // Sends a request (taking it) and waits for the host's status.
    bool ask(plist_t array, PlistNode &reply, int64_t &code) { return send(array) && statusOf(reply, code); }

    // A final answer to the host's request.
    bool response(uint64_t errorCode, const std::string &description)
    {
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "MessageName", plist_new_string("Response"));
        plist_dict_set_item(dict, "ErrorCode", plist_new_uint(errorCode));
        if (!description.empty())
            plist_dict_set_item(dict, "ErrorDescription", plist_new_string(description.c_str()));
        plist_t a = plist_new_array();
        plist_array_append_item(a, plist_new_string("DLMessageProcessMessage"));
        plist_array_append_item(a, dict);
        logLine(device_->udid + " backup response " + std::to_string(errorCode) + " " + description);
        return send(a);
    }

    // Applies the profile's delay and error for a selector such as "BackupFile:3". False when the
    // phone left during the delay or the profile says "!close".
    bool injected(const std::string &selector, const std::string &general)
    {
        Injection found;
        {
            std::lock_guard lock(registry_.mutex());
            device_->requestLog.push_back("backup " + selector);
            found = injectionFor(*device_, {selector, general});
        }
        // The delay ends early when the phone leaves or the host hangs up.
        for (int waited = 0; waited < found.delayMs; waited += 50) {
            if (!registry_.delay(*device_, std::min(50, found.delayMs - waited)) || hostLeft())
                return false;
        }
        return found.error != "!close";
    }

    Registry &registry() { return registry_; }
    Device &device() { return *device_; }
    bool hostLeft() const
    {
        pollfd p{fd_, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

private:
    Registry &registry_;
    std::shared_ptr<Device> device_;
    LockdownChannel channel_;
    int fd_;
};

plist_t dlArray(const char *name)
{
    plist_t a = plist_new_array();
    plist_array_append_item(a, plist_new_string(name));
    return a;
}

// [name, payload, {}, progress]: the shape of the requests that carry a list of items.
plist_t itemsMessage(const char *name, plist_t payload, double progress)
{
    plist_t a = dlArray(name);
    plist_array_append_item(a, payload);
    plist_array_append_item(a, plist_new_dict());
    plist_array_append_item(a, plist_new_real(progress));
    return a;
}

// ---- the host's file stream (DLMessageDownloadFiles) ----

struct ReceivedFile {
    std::string path;
    std::string data; // only when kept
    std::string sha1; // of the bytes as received (after the key stream is removed)
    uint64_t size = 0;
    bool failed = false;
};

// Reads the host's answer to a DLMessageDownloadFiles: the files, the zero end, the status. For
// files whose name keepWhole accepts the bytes are kept; the others are hashed as they arrive
// (password/fileIdOfPath remove the key stream first). False when the stream broke.
template <class Keep, class Decrypt>
bool receiveFiles(Link &link, Keep keepWhole, Decrypt decrypt, std::vector<ReceivedFile> &out, int64_t &status)
{
    for (;;) {
        uint32_t nameLength = 0;
        if (!link.readU32(nameLength))
            return false;
        if (nameLength == 0)
            break;
        if (nameLength > kMaxPath)
            return false;
        ReceivedFile file;
        file.path.resize(nameLength);
        if (!link.readRaw(file.path.data(), nameLength))
            return false;
        const bool keep = keepWhole(file.path);
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
        std::string block;
        for (;;) {
            uint32_t length = 0;
            char code = 0;
            if (!link.readU32(length) || length == 0 || length > kMaxBlock + 1 || !link.readRaw(&code, 1)) {
                EVP_MD_CTX_free(ctx);
                return false;
            }
            block.resize(length - 1);
            if (!link.readRaw(block.data(), block.size())) {
                EVP_MD_CTX_free(ctx);
                return false;
            }
            if (code == kCodeFileData) {
                decrypt(file.path, file.size, block.data(), block.size());
                EVP_DigestUpdate(ctx, block.data(), block.size());
                if (keep)
                    file.data += block;
                file.size += block.size();
                continue;
            }
            file.failed = code != kCodeSuccess;
            break;
        }
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, md, &n);
        EVP_MD_CTX_free(ctx);
        file.sha1.assign(reinterpret_cast<char *>(md), n);
        out.push_back(std::move(file));
    }
    PlistNode reply;
    return link.statusOf(reply, status);
}

bool requestDownload(Link &link, const std::vector<std::string> &paths, double progress)
{
    plist_t list = plist_new_array();
    for (const auto &p : paths)
        plist_array_append_item(list, plist_new_string(p.c_str()));
    return link.send(itemsMessage("DLMessageDownloadFiles", list, progress));
}

// ---- the phone's file stream (DLMessageUploadFiles) ----

struct Upload {
    std::string devicePath;
    std::string hostPath;
    std::string bytes;          // a small file made on the spot (plists, Manifest.db)
    const PhoneFile *file = nullptr; // or a phone file, generated as it is sent
    std::string fileId;
};

bool sendBlock(Link &link, char code, const char *data, std::size_t n)
{
    char head[5];
    const uint32_t be = htonl(static_cast<uint32_t>(n + 1));
    std::memcpy(head, &be, 4);
    head[4] = code;
    return link.raw(head, 5) && (n == 0 || link.raw(data, n));
}

// One DLMessageUploadFiles with its stream; status is the host's answer. False when the
// connection ended or the profile made the phone stop.
bool uploadBatch(Link &link, const std::vector<Upload> &batch, double progress, const std::string &password,
                 uint64_t &filesSent, int64_t &status)
{
    uint64_t total = 0;
    for (const auto &u : batch)
        total += u.file ? u.file->size : u.bytes.size();
    plist_t a = dlArray("DLMessageUploadFiles");
    plist_array_append_item(a, plist_new_dict());
    plist_array_append_item(a, plist_new_real(progress));
    plist_array_append_item(a, plist_new_uint(total));
    if (!link.send(a))
        return false;
    std::string buf(kChunk, '\0');
    for (const auto &u : batch) {
        if (u.file && !link.injected("BackupFile:" + std::to_string(filesSent + 1), "BackupFile"))
            return false;
        if (!link.rawU32(static_cast<uint32_t>(u.devicePath.size())) || !link.raw(u.devicePath.data(), u.devicePath.size()) ||
            !link.rawU32(static_cast<uint32_t>(u.hostPath.size())) || !link.raw(u.hostPath.data(), u.hostPath.size()))
            return false;
        if (u.file) {
            for (uint64_t off = 0; off < u.file->size; off += kChunk) {
                const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kChunk, u.file->size - off));
                fillContent(u.file->seed, off, buf.data(), n);
                applyKeyStream(password, u.fileId, off, buf.data(), n);
                if (!sendBlock(link, kCodeFileData, buf.data(), n))
                    return false;
            }
            ++filesSent;
        } else if (!u.bytes.empty() && !sendBlock(link, kCodeFileData, u.bytes.data(), u.bytes.size())) {
            return false;
        }
        if (!sendBlock(link, kCodeSuccess, nullptr, 0))
            return false;
    }
    if (!link.rawU32(0))
        return false;
    PlistNode reply;
    return link.statusOf(reply, status);
}

// ---- backup files the phone writes ----

std::string statusPlist(const std::string &state, bool full, const std::string &uuid)
{
    PlistNode d(plist_new_dict());
    plist_dict_set_item(d.get(), "SnapshotState", plist_new_string(state.c_str()));
    plist_dict_set_item(d.get(), "BackupState", plist_new_string(state == "finished" ? "new" : "new"));
    plist_dict_set_item(d.get(), "IsFullBackup", plist_new_bool(full));
    plist_dict_set_item(d.get(), "Version", plist_new_string("3.3"));
    plist_dict_set_item(d.get(), "UUID", plist_new_string(uuid.c_str()));
    plist_dict_set_item(d.get(), "Date", plist_new_date(static_cast<int32_t>(std::time(nullptr) - kMacEpoch), 0));
    return plistToBinary(d.get());
}

// The keyed-archive shape of a Files row's blob: the MBFile object at $objects[1].
std::string fileBlob(const PhoneFile &f, const std::string &sha1)
{
    PlistNode root(plist_new_dict());
    plist_dict_set_item(root.get(), "$version", plist_new_uint(100000));
    plist_dict_set_item(root.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_dict_set_item(root.get(), "$top", top);
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t file = plist_new_dict();
    plist_dict_set_item(file, "Size", plist_new_uint(f.size));
    plist_dict_set_item(file, "Digest", plist_new_data(sha1.data(), sha1.size()));
    plist_dict_set_item(file, "Mode", plist_new_uint(0100644));
    plist_dict_set_item(file, "LastModified", plist_new_uint(static_cast<uint64_t>(f.modified)));
    plist_dict_set_item(file, "RelativePath", plist_new_string(f.path.c_str()));
    plist_array_append_item(objects, file);
    plist_dict_set_item(root.get(), "$objects", objects);
    return plistToBinary(root.get());
}

std::string sha1OfFile(const PhoneFile &f)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    std::string buf(kChunk, '\0');
    for (uint64_t off = 0; off < f.size; off += kChunk) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kChunk, f.size - off));
        fillContent(f.seed, off, buf.data(), n);
        EVP_DigestUpdate(ctx, buf.data(), n);
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char *>(md), n);
}

struct ManifestRow {
    std::string fileId, domain, path, sha1;
    uint64_t size = 0;
};

// One row of the Manifest.db the phone sends.
struct ManifestEntry {
    const std::string *fileId;
    const PhoneFile *file;
    std::shared_ptr<const FileRecord> record;
    bool fresh; // the record was made for this backup
};

// The Manifest.db of a backup, in memory with no journal and in one transaction: the phone's kept one
// (PhoneData::manifestImage) with the rows whose record changed written again and the rows of files
// gone removed, or, the first time, all rows. Handed over as the bytes of its database file, and kept
// for the next backup. Empty when SQLite fails.
std::string manifestDb(PhoneData &data, const std::vector<ManifestEntry> &rows)
{
    std::lock_guard lock(data.mutex);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {};
    }
    const bool kept = !data.manifestImage.empty();
    bool ok = true;
    if (kept) {
        const auto size = static_cast<sqlite3_int64>(data.manifestImage.size());
        auto *copy = static_cast<unsigned char *>(sqlite3_malloc64(static_cast<sqlite3_uint64>(size)));
        if (copy)
            std::memcpy(copy, data.manifestImage.data(), data.manifestImage.size());
        ok = copy && sqlite3_deserialize(db, "main", copy, size, size,
                                         SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) == SQLITE_OK;
        ok = ok && sqlite3_exec(db, "PRAGMA journal_mode=OFF; BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
    } else {
        ok = sqlite3_exec(db,
                          "PRAGMA journal_mode=OFF; BEGIN;"
                          "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB);"
                          "CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB);",
                          nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_stmt *put = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO Files VALUES (?, ?, ?, 1, ?)", -1, &put, nullptr) == SQLITE_OK;
    std::size_t keptRows = 0; // rows of the kept database that stay as they are
    std::vector<const ManifestEntry *> written;
    for (std::size_t i = 0; ok && i < rows.size(); ++i) {
        const ManifestEntry &r = rows[i];
        if (auto k = data.manifestRows.find(*r.fileId); k != data.manifestRows.end()) {
            ++keptRows;
            if (k->second == r.record)
                continue;
        }
        sqlite3_bind_text(put, 1, r.fileId->data(), static_cast<int>(r.fileId->size()), SQLITE_STATIC);
        sqlite3_bind_text(put, 2, r.file->domain.data(), static_cast<int>(r.file->domain.size()), SQLITE_STATIC);
        sqlite3_bind_text(put, 3, r.file->path.data(), static_cast<int>(r.file->path.size()), SQLITE_STATIC);
        sqlite3_bind_blob(put, 4, r.record->blob.data(), static_cast<int>(r.record->blob.size()), SQLITE_STATIC);
        ok = sqlite3_step(put) == SQLITE_DONE;
        sqlite3_reset(put);
        written.push_back(&r);
    }
    sqlite3_finalize(put);
    // Files gone from the phone: rows of the kept database no row of this backup names.
    std::vector<std::string> gone;
    if (ok && keptRows < data.manifestRows.size()) {
        std::unordered_set<std::string_view> now;
        now.reserve(rows.size());
        for (const ManifestEntry &r : rows)
            now.insert(*r.fileId);
        for (const auto &[id, record] : data.manifestRows)
            if (!now.count(id))
                gone.push_back(id);
        sqlite3_stmt *remove = nullptr;
        ok = sqlite3_prepare_v2(db, "DELETE FROM Files WHERE fileID = ?", -1, &remove, nullptr) == SQLITE_OK;
        for (std::size_t i = 0; ok && i < gone.size(); ++i) {
            sqlite3_bind_text(remove, 1, gone[i].data(), static_cast<int>(gone[i].size()), SQLITE_STATIC);
            ok = sqlite3_step(remove) == SQLITE_DONE;
            sqlite3_reset(remove);
        }
        sqlite3_finalize(remove);
    }
    // A new database's domain index is made once its rows are in: one sort instead of thousands of
    // inserts in it.
    if (ok && !kept)
        ok = sqlite3_exec(db, "CREATE INDEX FilesDomainIdx ON Files(domain);", nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    std::string out;
    sqlite3_int64 size = 0;
    if (unsigned char *image = ok ? sqlite3_serialize(db, "main", &size, 0) : nullptr) {
        out.assign(reinterpret_cast<const char *>(image), static_cast<std::size_t>(size));
        sqlite3_free(image);
    }
    sqlite3_close(db);
    if (out.empty()) {
        // Made whole again next time.
        data.manifestImage.clear();
        data.manifestRows.clear();
        return out;
    }
    data.manifestImage = out;
    for (const ManifestEntry *r : written)
        data.manifestRows[*r->fileId] = r->record;
    for (const std::string &id : gone)
        data.manifestRows.erase(id);
    return out;
}

// The rows of a Manifest.db the host sent back; false when it is not one. A row whose blob is
// byte for byte the record this phone keeps for that file (known) has that record's size and
// digest; every other blob is read as a keyed archive.
bool readManifestDb(const std::string &bytes, PhoneData &known, std::vector<ManifestRow> &rows)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    // The host's bytes are read in place: a read-only database is never written.
    bool ok = !bytes.empty() &&
              sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
              sqlite3_deserialize(db, "main",
                                  reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.data())),
                                  static_cast<sqlite3_int64>(bytes.size()), static_cast<sqlite3_int64>(bytes.size()),
                                  SQLITE_DESERIALIZE_READONLY) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "SELECT fileID, domain, relativePath, file FROM Files WHERE flags = 1", -1, &st,
                                 nullptr) == SQLITE_OK;
    std::lock_guard lock(known.mutex);
    while (ok) {
        const int step = sqlite3_step(st);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW) {
            ok = false;
            break;
        }
        ManifestRow row;
        auto text = [&](int i) {
            const unsigned char *t = sqlite3_column_text(st, i);
            return t ? std::string(reinterpret_cast<const char *>(t)) : std::string();
        };
        row.fileId = text(0);
        row.domain = text(1);
        row.path = text(2);
        const char *blob = static_cast<const char *>(sqlite3_column_blob(st, 3));
        const auto blobSize = static_cast<std::size_t>(sqlite3_column_bytes(st, 3));
        if (auto r = known.records.find(row.fileId);
            r != known.records.end() && blob && std::string_view(blob, blobSize) == r->second->blob) {
            row.size = r->second->size;
            row.sha1 = r->second->sha1;
            rows.push_back(std::move(row));
            continue;
        }
        PlistNode archive = plistFromWire(blob, blobSize);
        plist_t objects = archive ? plist_dict_get_item(archive.get(), "$objects") : nullptr;
        plist_t file = objects ? plist_array_get_item(objects, 1) : nullptr;
        if (!file || plist_get_node_type(file) != PLIST_DICT) {
            ok = false;
            break;
        }
        dictUint(file, "Size", row.size);
        plist_t digest = plist_dict_get_item(file, "Digest");
        if (digest && plist_get_node_type(digest) == PLIST_DATA) {
            char *p = nullptr;
            uint64_t n = 0;
            plist_get_data_val(digest, &p, &n);
            row.sha1.assign(p ? p : "", n);
            free(p);
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

std::string keyBagFor(const std::string &password)
{
    std::string salt = digestOf(EVP_sha1(), std::to_string(std::time(nullptr)) + password).substr(0, 16);
    return "VIKB" + salt + digestOf(EVP_sha256(), salt + password);
}

bool keyBagAccepts(const std::string &bag, const std::string &password)
{
    if (bag.size() != 4 + 16 + 32 || bag.compare(0, 4, "VIKB") != 0)
        return false;
    const std::string salt = bag.substr(4, 16);
    return bag.substr(20) == digestOf(EVP_sha256(), salt + password);
}

std::string deviceValue(Registry &registry, Device &device, const std::string &domain, const std::string &key)
{
    std::lock_guard lock(registry.mutex());
    auto d = device.values.find(domain);
    if (d == device.values.end())
        return {};
    auto v = d->second.find(key);
    return v == d->second.end() ? std::string() : stringValue(v->second.get());
}

bool willEncrypt(Registry &registry, Device &device)
{
    std::lock_guard lock(registry.mutex());
    auto d = device.values.find("com.apple.mobile.backup");
    if (d == device.values.end())
        return false;
    auto v = d->second.find("WillEncrypt");
    uint8_t b = 0;
    if (v != d->second.end() && plist_get_node_type(v->second.get()) == PLIST_BOOLEAN)
        plist_get_bool_val(v->second.get(), &b);
    return b != 0;
}

std::string manifestPlist(Registry &registry, Device &device, bool encrypted, const std::string &password)
{
    PlistNode d(plist_new_dict());
    const std::string bag = encrypted ? keyBagFor(password) : std::string("VIKB-none");
    plist_dict_set_item(d.get(), "BackupKeyBag", plist_new_data(bag.data(), bag.size()));
    plist_dict_set_item(d.get(), "Version", plist_new_string("10.0"));
    plist_dict_set_item(d.get(), "Date", plist_new_date(static_cast<int32_t>(std::time(nullptr) - kMacEpoch), 0));
    plist_dict_set_item(d.get(), "IsEncrypted", plist_new_bool(encrypted));
    plist_dict_set_item(d.get(), "WasPasscodeSet", plist_new_bool(1));
    plist_dict_set_item(d.get(), "SystemDomainsVersion", plist_new_string("24.0"));
    plist_dict_set_item(d.get(), "Applications", plist_new_dict());
    plist_t lockdown = plist_new_dict();
    for (const char *key : {"ProductVersion", "ProductType", "BuildVersion", "UniqueDeviceID", "DeviceName", "SerialNumber"}) {
        std::string v = deviceValue(registry, device, "", key);
        if (std::string(key) == "UniqueDeviceID" && v.empty())
            v = device.udid;
        plist_dict_set_item(lockdown, key, plist_new_string(v.c_str()));
    }
    plist_dict_set_item(d.get(), "Lockdown", lockdown);
    return plistToBinary(d.get());
}

// "17.5.1" < "18.0": compares dotted numbers.
int compareVersions(const std::string &a, const std::string &b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        long x = 0, y = 0;
        while (i < a.size() && a[i] != '.')
            x = x * 10 + (a[i++] - '0');
        while (j < b.size() && b[j] != '.')
            y = y * 10 + (b[j++] - '0');
        if (x != y)
            return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    return 0;
}

// ---- the two operations ----

// The passcode wait of a current phone. False when the phone left meanwhile; limitPassed when
// nobody entered the passcode in time.
bool waitForPasscode(Link &link, PhoneData &data, bool &limitPassed)
{
    limitPassed = false;
    if (!data.passcodeRequired)
        return true;
    data.passcodeEntered = false;
    data.waitingForPasscode = true;
    logLine(link.device().udid + " backup waits for the passcode");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(data.passcodeLimitMs);
    bool present = true;
    while (!data.passcodeEntered) {
        if (std::chrono::steady_clock::now() >= until) {
            limitPassed = true;
            break;
        }
        if (!link.registry().delay(link.device(), 50)) {
            present = false;
            break;
        }
    }
    data.waitingForPasscode = false;
    data.passcodeEntered = false;
    return present;
}

std::string deviceSidePath(const PhoneFile &f)
{
    return "/var/mobile/" + f.domain + "/" + f.path;
}

// Before a backup or restore: the passcode wait. Empty when the job may start; otherwise what the
// job returns: false when the phone left meanwhile, else the outcome of the "Device locked" answer.
std::optional<bool> passcodeRefusal(Link &link, PhoneData &data)
{
    bool limitPassed = false;
    if (!waitForPasscode(link, data, limitPassed))
        return false;
    if (limitPassed)
        return link.response(208, "Device locked (MBErrorDomain/208)");
    return std::nullopt;
}

// ChangePassword {NewPassword, OldPassword}: turns backup encryption on (NewPassword alone, while
// off), off (OldPassword alone, while on) or changes the password (both, while on), after the passcode
// wait as a current phone asks for it. The old password must be the phone's own (207 otherwise, and
// nothing changes). Returns false when the connection is over.
bool runChangePassword(Link &link, PhoneData &data, plist_t body)
{
    if (std::optional<bool> refused = passcodeRefusal(link, data))
        return *refused;
    Registry &registry = link.registry();
    Device &device = link.device();
    const std::string oldPassword = dictString(body, "OldPassword");
    const std::string newPassword = dictString(body, "NewPassword");
    const bool on = willEncrypt(registry, device);
    std::string current;
    {
        std::lock_guard lock(data.mutex);
        current = data.password;
    }
    if (on && oldPassword.empty())
        return link.response(22, "Backup encryption is already enabled (MBErrorDomain/22)");
    if (!on && newPassword.empty())
        return link.response(22, "Backup encryption is not enabled (MBErrorDomain/22)");
    if (on && oldPassword != current)
        return link.response(207, "Invalid password (MBErrorDomain/207)");
    {
        std::lock_guard lock(data.mutex);
        data.password = newPassword;
    }
    {
        std::lock_guard lock(registry.mutex());
        device.values["com.apple.mobile.backup"]["WillEncrypt"] = PlistNode(plist_new_bool(newPassword.empty() ? 0 : 1));
    }
    logLine(device.udid + " backup encryption " + (newPassword.empty() ? "off" : "on"));
    return link.response(0, "");
}

// Returns false when the connection is over.
bool runBackup(Link &link, PhoneData &data, const std::string &target, bool forceFull)
{
    Registry &registry = link.registry();
    Device &device = link.device();
    if (const std::optional<bool> refused = passcodeRefusal(link, data))
        return *refused;

    std::map<std::string, PhoneFile> files;
    {
        std::lock_guard lock(data.mutex);
        files = data.files;
    }
    uint64_t totalBytes = 0;
    for (const auto &[id, f] : files)
        totalBytes += f.size;

    // The host's free space.
    PlistNode reply;
    int64_t status = 0;
    if (!link.ask(dlArray("DLMessageGetFreeDiskSpace"), reply, status))
        return false;
    uint64_t freeSpace = 0;
    plist_t freeNode = plist_array_get_item(reply.get(), 3);
    if (freeNode && plist_get_node_type(freeNode) == PLIST_UINT)
        plist_get_uint_val(freeNode, &freeSpace);
    if (status != 0 || freeSpace < totalBytes)
        return link.response(105, "Insufficient free disk space on drive to back up (MBErrorDomain/105)");

    // What the host already holds.
    std::unordered_map<std::string, std::string> previous; // file id -> sha1
    bool incremental = false;
    plist_t list = dlArray("DLContentsOfDirectory");
    plist_array_append_item(list, plist_new_string(target.c_str()));
    if (!link.ask(list, reply, status))
        return false;
    std::set<std::string> folders;
    plist_t listing = plist_array_get_item(reply.get(), 3);
    if (listing && plist_get_node_type(listing) == PLIST_DICT) {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(listing, &it);
        char *key = nullptr;
        plist_t val = nullptr;
        for (plist_dict_next_item(listing, it, &key, &val); key; plist_dict_next_item(listing, it, &key, &val)) {
            folders.insert(key);
            free(key);
            key = nullptr;
        }
        free(it);
    }
    if (!forceFull && folders.count("Manifest.db") && folders.count("Status.plist")) {
        if (!requestDownload(link, {target + "/Status.plist", target + "/Manifest.db"}, 0.0))
            return false;
        std::vector<ReceivedFile> got;
        int64_t downloadStatus = 0;
        if (!receiveFiles(link, [](const std::string &) { return true; },
                          [](const std::string &, uint64_t, char *, std::size_t) {}, got, downloadStatus))
            return false;
        std::vector<ManifestRow> rows;
        if (got.size() == 2 && !got[0].failed && !got[1].failed) {
            PlistNode st = plistFromWire(got[0].data.data(), got[0].data.size());
            if (st && dictString(st.get(), "SnapshotState") == "finished" && readManifestDb(got[1].data, data, rows)) {
                incremental = true;
                previous.reserve(rows.size());
                for (auto &r : rows)
                    previous.emplace(std::move(r.fileId), std::move(r.sha1));
            }
        }
    }
    logLine(device.udid + (incremental ? " incremental backup" : " full backup") + ", " + std::to_string(files.size()) +
            " files");

    const bool encrypted = willEncrypt(registry, device) && !data.password.empty();
    const std::string password = encrypted ? data.password : std::string();
    const std::string uuid = hex(reinterpret_cast<const unsigned char *>(digestOf(EVP_sha1(), target + std::to_string(std::time(nullptr))).data()), 16);
    uint64_t filesSent = 0;

    auto uploadSmall = [&](const std::string &hostPath, const std::string &bytes, double progress) {
        Upload u;
        u.devicePath = "/var/mobile/Library/Backup/" + hostPath.substr(hostPath.rfind('/') + 1);
        u.hostPath = hostPath;
        u.bytes = bytes;
        int64_t st = 0;
        return uploadBatch(link, {u}, progress, std::string(), filesSent, st) ? st : int64_t(-1000);
    };
    auto fail = [&](int64_t st) {
        if (st == -1000)
            return false;
        {
            std::lock_guard lock(data.mutex);
            data.lastBackup = "failed " + std::to_string(st);
        }
        return link.response(104, "Error copying files to the computer (host status " + std::to_string(st) + ")");
    };

    if (const int64_t st = uploadSmall(target + "/Status.plist", statusPlist("new", !incremental, uuid), 0.0); st != 0)
        return fail(st);

    // Every file's record (its digest and Manifest.db blob), and what changed since the host's copy.
    std::vector<ManifestEntry> rows;
    rows.reserve(files.size());
    {
        std::lock_guard lock(data.mutex);
        for (const auto &[id, f] : files) {
            auto r = data.records.find(id);
            rows.push_back({&id, &f, r != data.records.end() && r->second->describes(f) ? r->second : nullptr, false});
        }
    }
    for (ManifestEntry &row : rows) {
        if (row.record)
            continue;
        const PhoneFile &f = *row.file;
        std::string sha1;
        {
            std::lock_guard lock(data.mutex);
            auto known = data.digestBySeed.find({f.seed, f.size});
            if (known != data.digestBySeed.end())
                sha1 = known->second;
        }
        if (sha1.empty()) {
            sha1 = sha1OfFile(f);
            std::lock_guard lock(data.mutex);
            data.digestBySeed[{f.seed, f.size}] = sha1;
        }
        auto record = std::make_shared<FileRecord>();
        record->seed = f.seed;
        record->size = f.size;
        record->modified = f.modified;
        record->blob = fileBlob(f, sha1);
        record->sha1 = std::move(sha1);
        row.record = std::move(record);
        row.fresh = true;
    }
    std::vector<const PhoneFile *> changed;
    for (const ManifestEntry &row : rows) {
        auto p = incremental ? previous.find(*row.fileId) : previous.end();
        if (p == previous.end() || p->second != row.record->sha1)
            changed.push_back(row.file);
    }
    std::vector<std::string> gone;
    for (const auto &[id, sha1] : previous)
        if (!files.count(id))
            gone.push_back(target + "/" + id.substr(0, 2) + "/" + id);

    std::set<std::string> made;
    uint64_t sentBytes = 0;
    std::size_t next = 0;
    while (next < changed.size()) {
        std::vector<Upload> batch;
        uint64_t batchBytes = 0;
        while (next < changed.size() && batch.size() < data.batchFiles && (batch.empty() || batchBytes < kBatchBytes)) {
            const PhoneFile *f = changed[next++];
            Upload u;
            u.file = f;
            u.fileId = fileIdOf(*f);
            u.devicePath = deviceSidePath(*f);
            const std::string folder = u.fileId.substr(0, 2);
            u.hostPath = target + "/" + folder + "/" + u.fileId;
            if (!folders.count(folder) && made.insert(folder).second) {
                plist_t mk = dlArray("DLMessageCreateDirectory");
                plist_array_append_item(mk, plist_new_string((target + "/" + folder).c_str()));
                int64_t st = 0;
                if (!link.ask(mk, reply, st))
                    return false;
                if (st != 0)
                    return fail(st);
            }
            batchBytes += f->size;
            batch.push_back(std::move(u));
        }
        const double progress = totalBytes ? 100.0 * static_cast<double>(sentBytes) / static_cast<double>(totalBytes) : 0;
        int64_t st = 0;
        if (!uploadBatch(link, batch, std::min(progress, 99.0), password, filesSent, st))
            return false;
        if (st != 0)
            return fail(st);
        sentBytes += batchBytes;
    }
    if (!gone.empty()) {
        plist_t paths = plist_new_array();
        for (const auto &g : gone)
            plist_array_append_item(paths, plist_new_string(g.c_str()));
        int64_t st = 0;
        if (!link.ask(itemsMessage("DLMessageRemoveItems", paths, 99.0), reply, st))
            return false;
        if (st != 0)
            return fail(st);
    }
    if (const int64_t st = uploadSmall(target + "/Manifest.db.new", manifestDb(data, rows), 99.0); st != 0)
        return fail(st);
    plist_t moves = plist_new_dict();
    plist_dict_set_item(moves, (target + "/Manifest.db.new").c_str(), plist_new_string((target + "/Manifest.db").c_str()));
    int64_t st = 0;
    if (!link.ask(itemsMessage("DLMessageMoveItems", moves, 99.5), reply, st))
        return false;
    if (st != 0)
        return fail(st);
    if (const int64_t s = uploadSmall(target + "/Manifest.plist", manifestPlist(registry, device, encrypted, password), 99.5); s != 0)
        return fail(s);
    if (const int64_t s = uploadSmall(target + "/Status.plist", statusPlist("finished", !incremental, uuid), 100.0); s != 0)
        return fail(s);
    {
        std::lock_guard lock(data.mutex);
        std::erase_if(data.lastBackupDigests, [&](const auto &entry) { return !files.count(entry.first); });
        for (const ManifestEntry &row : rows) {
            if (std::string &sent = data.lastBackupDigests[*row.fileId]; sent != row.record->sha1)
                sent = row.record->sha1;
            if (row.fresh) {
                data.records[*row.fileId] = row.record;
                data.seedByDigest[row.record->sha1] = row.file->seed;
            }
        }
        data.lastBackup = std::string(incremental ? "incremental " : "full ") + std::to_string(changed.size()) + " files";
    }
    return link.response(0, "");
}

// Returns false when the connection is over; restart is set when the phone should restart after it.
bool runRestore(Link &link, PhoneData &data, const std::string &source, plist_t options,
                bool &restart)
{
    Registry &registry = link.registry();
    Device &device = link.device();
    if (const std::optional<bool> refused = passcodeRefusal(link, data))
        return *refused;
    auto failRestore = [&](uint64_t code) {
        std::lock_guard lock(data.mutex);
        data.lastRestore = "refused " + std::to_string(code);
        return code;
    };

    const std::vector<std::string> first = {source + "/Status.plist", source + "/Manifest.plist", source + "/Manifest.db",
                                            source + "/Info.plist"};
    if (!requestDownload(link, first, 0.0))
        return false;
    std::vector<ReceivedFile> got;
    int64_t status = 0;
    if (!receiveFiles(link, [](const std::string &) { return true; },
                      [](const std::string &, uint64_t, char *, std::size_t) {}, got, status))
        return false;
    std::map<std::string, const ReceivedFile *> byName;
    for (const auto &g : got)
        if (!g.failed)
            byName[g.path.substr(g.path.rfind('/') + 1)] = &g;
    if (!byName.count("Status.plist") || !byName.count("Manifest.plist") || !byName.count("Manifest.db"))
        return link.response(failRestore(205), "Multiple errors downloading files (MBErrorDomain/205)");
    PlistNode manifest = plistFromWire(byName["Manifest.plist"]->data.data(), byName["Manifest.plist"]->data.size());
    std::vector<ManifestRow> rows;
    if (!manifest || !readManifestDb(byName["Manifest.db"]->data, data, rows))
        return link.response(failRestore(205), "Multiple errors downloading files (MBErrorDomain/205)");

    const std::string backupVersion = dictString(plist_dict_get_item(manifest.get(), "Lockdown"), "ProductVersion");
    const std::string phoneVersion = deviceValue(registry, device, "", "ProductVersion");
    if (!phoneVersion.empty() && compareVersions(backupVersion, phoneVersion) > 0)
        return link.response(failRestore(209), "The backup was made on a newer iOS version (" + backupVersion +
                                                       ") than this device's (" + phoneVersion + ") (MBErrorDomain/209)");
    uint8_t encrypted = 0;
    if (plist_t e = plist_dict_get_item(manifest.get(), "IsEncrypted"); e && plist_get_node_type(e) == PLIST_BOOLEAN)
        plist_get_bool_val(e, &encrypted);
    std::string password;
    if (encrypted) {
        password = dictString(options, "Password");
        std::string bag;
        if (plist_t b = plist_dict_get_item(manifest.get(), "BackupKeyBag"); b && plist_get_node_type(b) == PLIST_DATA) {
            char *p = nullptr;
            uint64_t n = 0;
            plist_get_data_val(b, &p, &n);
            bag.assign(p ? p : "", n);
            free(p);
        }
        if (!keyBagAccepts(bag, password))
            return link.response(failRestore(207), "Invalid password when restoring encrypted backup (MBErrorDomain/207)");
    }

    // The files, in batches; nothing on the phone changes until all arrived and matched.
    std::map<std::string, const ManifestRow *> byPath;
    for (const auto &r : rows)
        byPath[source + "/" + r.fileId.substr(0, 2) + "/" + r.fileId] = &r;
    std::vector<std::string> wrong;
    std::size_t next = 0, received = 0;
    while (next < rows.size()) {
        std::vector<std::string> paths;
        while (next < rows.size() && paths.size() < data.batchFiles) {
            const ManifestRow &r = rows[next++];
            paths.push_back(source + "/" + r.fileId.substr(0, 2) + "/" + r.fileId);
        }
        if (!link.injected("RestoreFile:" + std::to_string(received + 1), "RestoreFile"))
            return false;
        if (!requestDownload(link, paths, 100.0 * static_cast<double>(received) / static_cast<double>(rows.size())))
            return false;
        std::vector<ReceivedFile> files;
        auto decrypt = [&](const std::string &path, uint64_t offset, char *p, std::size_t n) {
            const std::string id = path.substr(path.rfind('/') + 1);
            applyKeyStream(password, id, offset, p, n);
        };
        if (!receiveFiles(link, [](const std::string &) { return false; }, decrypt, files, status))
            return false;
        for (const auto &f : files) {
            auto r = byPath.find(f.path);
            if (f.failed || r == byPath.end() || f.size != r->second->size || f.sha1 != r->second->sha1)
                wrong.push_back(f.path);
        }
        received += files.size();
        if (files.size() != paths.size())
            wrong.push_back("(missing files)");
    }
    if (!wrong.empty()) {
        logLine(device.udid + " restore: " + std::to_string(wrong.size()) + " files did not arrive whole, first " + wrong[0]);
        return link.response(failRestore(205), "Multiple errors downloading files (MBErrorDomain/205)");
    }

    // Every file arrived whole: this is the phone's data now. Compare with what this phone (or the
    // phone the backup came from) sent when it made the backup.
    std::shared_ptr<PhoneData> origin = source == device.udid ? nullptr : existingPhoneData(source);
    std::unordered_map<std::string, std::string> sent;
    if (origin) {
        std::lock_guard lock(origin->mutex);
        sent = origin->lastBackupDigests;
    }
    {
        std::lock_guard lock(data.mutex);
        if (!origin)
            sent = data.lastBackupDigests;
        std::map<std::string, PhoneFile> restored;
        std::size_t matching = 0;
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        for (const auto &r : rows) {
            PhoneFile f{r.domain, r.path, r.size, 0, now};
            auto known = data.seedByDigest.find(r.sha1);
            f.seed = known != data.seedByDigest.end() ? known->second : data.nextSeed++;
            restored[r.fileId] = f;
            auto s = sent.find(r.fileId);
            if (s != sent.end() && s->second == r.sha1)
                ++matching;
        }
        const bool exact = matching == rows.size() && sent.size() == rows.size();
        data.files = std::move(restored);
        data.lastRestore = (exact ? "exact " : "differs ") + std::to_string(rows.size()) + " files";
    }
    uint8_t reboot = 1;
    if (plist_t r = plist_dict_get_item(options, "RestoreShouldReboot"); r && plist_get_node_type(r) == PLIST_BOOLEAN)
        plist_get_bool_val(r, &reboot);
    restart = reboot != 0;
    return link.response(0, "");
}

// The phone restarts as after a restore: it leaves, and comes back with the same udid and data.
void restartLater(Registry &registry, std::shared_ptr<const Profile> profile, int ms)
{
    if (!profile)
        return;
    std::thread([&registry, profile, ms] {
        registry.unplug(profile->udid);
        for (int waited = 0; waited < ms; waited += 50) {
            if (registry.stopping())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string error;
        if (!registry.stopping() && !registry.plug(*profile, error))
            logLine("restart after restore: " + error);
    }).detach();
}

} // namespace

void serveBackup(Registry &registry, const std::shared_ptr<Device> &device, int fd)
{
    Link link(registry, device, fd);
    std::shared_ptr<PhoneData> data = phoneDataFor(registry, *device);
    plist_t hello = dlArray("DLMessageVersionExchange");
    plist_array_append_item(hello, plist_new_uint(300));
    plist_array_append_item(hello, plist_new_uint(0));
    if (!link.send(hello))
        return;
    PlistNode answer = link.receive();
    if (!answer || stringValue(plist_array_get_item(answer.get(), 1)) != "DLVersionsOk")
        return;
    if (!link.send(dlArray("DLMessageDeviceReady")))
        return;
    bool restart = false;
    for (;;) {
        PlistNode msg = link.receive();
        if (!msg)
            break;
        const std::string dl = stringValue(plist_array_get_item(msg.get(), 0));
        if (dl == "DLMessageDisconnect")
            break;
        plist_t body = plist_array_get_item(msg.get(), 1);
        if (dl != "DLMessageProcessMessage" || !body || plist_get_node_type(body) != PLIST_DICT) {
            logLine(device->udid + " mobilebackup2: unexpected " + dl + ", dropping connection");
            break;
        }
        const std::string name = dictString(body, "MessageName");
        {
            std::lock_guard lock(registry.mutex());
            device->requestLog.push_back("mobilebackup2 " + name);
        }
        logLine(device->udid + " mobilebackup2 <- " + name);
        bool ok = true;
        if (name == "Hello") {
            plist_t versions = plist_dict_get_item(body, "SupportedProtocolVersions");
            bool common = false;
            for (uint32_t i = 0; versions && plist_get_node_type(versions) == PLIST_ARRAY && i < plist_array_get_size(versions); ++i) {
                double v = 0;
                plist_get_real_val(plist_array_get_item(versions, i), &v);
                common = common || v == 2.0 || v == 2.1;
            }
            plist_t r = plist_new_dict();
            plist_dict_set_item(r, "MessageName", plist_new_string("Response"));
            plist_dict_set_item(r, "ErrorCode", plist_new_uint(common ? 0 : 1));
            plist_dict_set_item(r, "ProtocolVersion", plist_new_real(2.1));
            plist_t a = dlArray("DLMessageProcessMessage");
            plist_array_append_item(a, r);
            ok = link.send(a);
        } else if (name == "Backup" || name == "Restore") {
            const std::string target = dictString(body, "TargetIdentifier");
            std::string source = dictString(body, "SourceIdentifier");
            if (source.empty())
                source = target;
            plist_t options = plist_dict_get_item(body, "Options");
            if (target != device->udid) {
                ok = link.response(22, "TargetIdentifier is not this device");
            } else if (data->busy.exchange(true)) {
                ok = link.response(5, "A backup or restore is already running (MBErrorDomain/5)");
            } else {
                if (name == "Backup") {
                    uint8_t full = 0;
                    if (plist_t f = options ? plist_dict_get_item(options, "ForceFullBackup") : nullptr;
                        f && plist_get_node_type(f) == PLIST_BOOLEAN)
                        plist_get_bool_val(f, &full);
                    ok = runBackup(link, *data, target, full != 0);
                } else {
                    PlistNode noOptions(plist_new_dict());
                    ok = runRestore(link, *data, source, options ? options : noOptions.get(), restart);
                }
                data->busy = false;
            }
        } else if (name == "ChangePassword") {
            if (data->busy.exchange(true)) {
                ok = link.response(5, "A backup or restore is already running (MBErrorDomain/5)");
            } else {
                ok = runChangePassword(link, *data, body);
                data->busy = false;
            }
        } else {
            ok = link.response(2, "Unsupported request " + name);
        }
        if (!ok)
            break;
    }
    if (restart) {
        std::shared_ptr<const Profile> profile;
        {
            std::lock_guard lock(registry.mutex());
            profile = device->profile;
        }
        logLine(device->udid + " restarts after the restore");
        restartLater(registry, profile, data->restartMs);
    }
}

bool runBackupControl(Registry &registry, const std::string &line, std::vector<std::string> &lines, std::string &error)
{
    std::vector<std::string> w;
    for (std::size_t pos = 0; (pos = line.find_first_not_of(" \t", pos)) != std::string::npos;) {
        const std::size_t end = std::min(line.find_first_of(" \t", pos), line.size());
        w.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    if (w.empty() || (w[0] != "passcode" && w[0] != "backupstate" && w[0] != "backupchange"))
        return false;
    if (w.size() < 2) {
        error = "usage: " + w[0] + " <udid> …";
        return true;
    }
    std::shared_ptr<Device> device = registry.byUdid(w[1]);
    if (!device) {
        error = "no device " + w[1] + " is plugged";
        return true;
    }
    std::shared_ptr<PhoneData> data = phoneDataFor(registry, *device);
    if (w[0] == "passcode") {
        data->passcodeEntered = true;
        return true;
    }
    std::lock_guard lock(data->mutex);
    if (w[0] == "backupstate") {
        uint64_t bytes = 0;
        for (const auto &[id, f] : data->files)
            bytes += f.size;
        lines.push_back("files " + std::to_string(data->files.size()));
        lines.push_back("bytes " + std::to_string(bytes));
        lines.push_back(std::string("passcode ") + (data->waitingForPasscode ? "waiting" : "no"));
        lines.push_back(std::string("busy ") + (data->busy ? "yes" : "no"));
        lines.push_back("backup " + data->lastBackup);
        lines.push_back("restore " + data->lastRestore);
        return true;
    }
    // backupchange <udid> <n>: the user changes n files (new contents, same size).
    const int n = w.size() > 2 ? std::atoi(w[2].c_str()) : 1;
    int changed = 0;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (auto &[id, f] : data->files) {
        if (changed >= n)
            break;
        f.seed = data->nextSeed++;
        f.modified = now;
        ++changed;
    }
    lines.push_back("changed " + std::to_string(changed));
    return true;
}

} // namespace vi
