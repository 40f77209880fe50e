// The host side of mobilebackup2's DeviceLink exchange (backup_link.h). Messages are property-list
// arrays behind a 4-byte big-endian length; file contents travel between them as blocks
// [u32 length+1][code][bytes]: 0x0C file data, 0x00 end of a file, 0x06 an error of the side that
// sends, 0x0B an error of the other side; a zero length ends a batch of files.
#include "backup_link.h"

#include "backup_folder.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace amd::backup {
namespace {

// Upper bound on a message's announced length; readMessage treats a zero or larger length as a
// closed link, so a bad length never leads to a large read.
constexpr uint32_t kMaxMessage = 64u * 1024 * 1024;
// Upper bound on a file name's length in an upload (each of its two names) and in a download;
// longer names end an upload and are skipped in a download.
constexpr uint32_t kMaxPathLength = 4096;
// Upper bound on the data of one file block; the length on the wire also counts the code byte, so
// handleUpload accepts lengths up to kMaxBlock + 1.
constexpr uint32_t kMaxBlock = 64u * 1024 * 1024;
// How much of a file handleDownload reads and sends per block.
constexpr std::size_t kChunk = 256 * 1024;
// Block codes as described above: file data, end of a file with success, and an error on the
// sending side (here the host).
constexpr char kCodeFileData = 0x0C;
constexpr char kCodeSuccess = 0x00;
constexpr char kCodeLocalError = 0x06;
// Longest single wait in receiveSome and in the ready_ poll, so the progress callback and the
// silence limit are checked at least this often while nothing arrives.
constexpr int kSliceMs = 250;
// Seconds between the Unix epoch and the epoch plist dates count from; handleListing subtracts it
// from an mtime.
constexpr int64_t kMacEpoch = 978307200;

// Monotonic milliseconds, so changes to the wall clock affect neither the silence limits nor the
// 100 ms tick throttle.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A DeviceLink array whose first item is the message name; callers append the parameters and hand
// it to sendMessage, which frees it.
plist_t dlArray(const char *name)
{
    plist_t a = plist_new_array();
    plist_array_append_item(a, plist_new_string(name));
    return a;
}

// Removes a file or a whole folder; 0, or the errno of the first failure (a missing item is fine).
int removeItem(const std::string &path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
    return ec ? ec.value() : 0;
}

// Creates every missing level; an existing folder is not an error, so a repeated create request
// succeeds.
int makeFolders(const std::string &path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    return ec ? ec.value() : 0;
}

} // namespace

DeviceLinkMessage::~DeviceLinkMessage()
{
    if (array)
        plist_free(array);
}

// An index past the end gives nullptr, so callers only need to check for null and node type.
plist_t DeviceLinkMessage::item(uint32_t i) const
{
    return i < plist_array_get_size(array) ? plist_array_get_item(array, i) : nullptr;
}

// Binary is recognized by its "bplist00" header and XML by "<?xml"; any other bytes, a parse
// failure, a root that is not a non-empty array, or a first item that is not a name starting with
// "DL" (at least three characters) gives nullopt.
std::optional<DeviceLinkMessage> decodeDeviceLinkMessage(const char *data, std::size_t size)
{
    plist_t root = nullptr;
    if (size >= 8 && std::memcmp(data, "bplist00", 8) == 0)
        plist_from_bin(data, static_cast<uint32_t>(size), &root);
    else if (size >= 5 && std::memcmp(data, "<?xml", 5) == 0)
        plist_from_xml(data, static_cast<uint32_t>(size), &root);
    if (!root)
        return std::nullopt;
    // m owns root from here on, so each nullopt below frees the plist through the destructor.
    DeviceLinkMessage m;
    m.array = root;
    if (plist_get_node_type(root) != PLIST_ARRAY || plist_array_get_size(root) < 1)
        return std::nullopt;
    m.name = plistText(plist_array_get_item(root, 0));
    if (m.name.size() < 3 || m.name.compare(0, 2, "DL") != 0)
        return std::nullopt;
    return m;
}

// Rejects an empty, absolute or NUL-containing name and any "." or ".." component, then joins it
// to base. For example "a/../b" splits into "a", "..", "b" and is refused; "a//b/" splits into
// "a", "", "b", "" and is accepted as base + "/a//b/".
std::optional<std::string> pathUnder(const std::string &base, const std::string &relative)
{
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string::npos)
        return std::nullopt;
    std::size_t start = 0;
    // start <= size also visits the empty part after a trailing slash; start = size + 1 ends the
    // loop.
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string part = relative.substr(start, end - start);
        if (part == "." || part == "..")
            return std::nullopt;
        start = end + 1;
    }
    return base + "/" + relative;
}

// Turns an errno into the negative code sent to the phone: ENOENT gives -6, EEXIST gives -7, any
// other errno its own negation (EACCES 13 gives -13).
int64_t deviceErrorOf(int error)
{
    switch (error) {
    case ENOENT:
        return -6;
    case EEXIST:
        return -7;
    default:
        return -static_cast<int64_t>(error);
    }
}

BackupLink::BackupLink(ServiceStream &stream, std::string base, std::function<bool(const LinkProgress &)> tick)
    : stream_(stream), base_(std::move(base)), tick_(std::move(tick))
{
}

// Calls the progress callback at most once per 100 ms unless forced; once the callback returns
// false, stopped_ stays set and every later call returns false without calling it again.
bool BackupLink::tick(bool force)
{
    if (stopped_)
        return false;
    const int64_t now = nowMs();
    if (!force && now - lastTickMs_ < 100)
        return true;
    lastTickMs_ = now;
    if (tick_ && !tick_(progress_))
        stopped_ = true;
    return !stopped_;
}

// Fills exactly n bytes in waits of kSliceMs. The silence clock restarts with every byte received,
// so Silent means limitMs with no bytes at all, not a slow transfer; after an empty wait the tick
// is forced, so the callback still runs about every 250 ms during silence.
BackupLink::Read BackupLink::readExact(void *data, std::size_t n, int limitMs)
{
    char *p = static_cast<char *>(data);
    int64_t silentSince = nowMs();
    while (n > 0) {
        std::size_t got = 0;
        if (!stream_.receiveSome(p, n, got, kSliceMs))
            return Read::Closed;
        if (got > 0) {
            p += got;
            n -= got;
            silentSince = nowMs();
        } else if (nowMs() - silentSince >= limitMs) {
            return Read::Silent;
        }
        if (!tick(got == 0))
            return Read::Cancelled;
    }
    return Read::Ok;
}

// Example: n of 3.5 MB grows out to 1, 2, 3 and then 3.5 MB, each step read before the next
// resize.
BackupLink::Read BackupLink::readGrowing(std::string &out, std::size_t n, int limitMs)
{
    // The buffer grows with what arrives, not with what the phone announced: a length alone never
    // costs memory.
    constexpr std::size_t kStep = 1024 * 1024;
    out.clear();
    while (out.size() < n) {
        const std::size_t at = out.size();
        out.resize(at + std::min(kStep, n - at));
        if (const Read r = readExact(out.data() + at, out.size() - at, limitMs); r != Read::Ok)
            return r;
    }
    return Read::Ok;
}

// v is set even when the read failed; callers look at the returned Read before using it.
BackupLink::Read BackupLink::readU32(uint32_t &v, int limitMs)
{
    uint32_t be = 0;
    const Read r = readExact(&be, 4, limitMs);
    v = ntohl(be);
    return r;
}

// why says how the read ended. A zero or oversized length is reported as Closed. When every byte
// arrived but the bytes are not a DeviceLink message, nullopt comes back with why still Ok, which
// serve reports as Unreadable.
std::optional<DeviceLinkMessage> BackupLink::readMessage(int limitMs, Read &why)
{
    uint32_t length = 0;
    why = readU32(length, limitMs);
    if (why != Read::Ok)
        return std::nullopt;
    if (length == 0 || length > kMaxMessage) {
        why = Read::Closed;
        return std::nullopt;
    }
    std::string body;
    why = readGrowing(body, length, limitMs);
    if (why != Read::Ok)
        return std::nullopt;
    return decodeDeviceLinkMessage(body.data(), body.size());
}

// Takes ownership of array and frees it whether or not serialization works; the length and body go
// out as one buffer in a single sendAll.
bool BackupLink::sendMessage(plist_t array)
{
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(array, &bin, &length);
    plist_free(array);
    if (!bin)
        return false;
    const uint32_t be = htonl(length);
    std::string frame(reinterpret_cast<const char *>(&be), 4);
    frame.append(bin, length);
    free(bin);
    return stream_.sendAll(frame.data(), frame.size());
}

// A DLMessageStatusResponse; a negative code travels as the same bits in an unsigned node, an
// empty text becomes the placeholder string, and detail (owned from here on) defaults to an empty
// dict.
bool BackupLink::sendStatus(int64_t code, const std::string &text, plist_t detail)
{
    plist_t a = dlArray("DLMessageStatusResponse");
    plist_array_append_item(a, plist_new_uint(static_cast<uint64_t>(code)));
    plist_array_append_item(a, plist_new_string(text.empty() ? "___EmptyParameterString___" : text.c_str()));
    plist_array_append_item(a, detail ? detail : plist_new_dict());
    return sendMessage(a);
}

// The phone speaks first with its major version; a missing or non-integer version reads as 0 and
// is accepted. After the host's DLVersionsOk answer, the phone must send DLMessageDeviceReady for
// the exchange to succeed.
bool BackupLink::versionExchange(int limitMs)
{
    Read why = Read::Ok;
    std::optional<DeviceLinkMessage> m = readMessage(limitMs, why);
    if (!m || m->name != "DLMessageVersionExchange")
        return false;
    uint64_t major = 0;
    if (plist_t v = m->item(1); v && plist_get_node_type(v) == PLIST_UINT)
        plist_get_uint_val(v, &major);
    // mobilebackup2 speaks DeviceLink 300; a phone that asks for more is not one we know.
    if (major > 300)
        return false;
    plist_t a = dlArray("DLMessageVersionExchange");
    plist_array_append_item(a, plist_new_string("DLVersionsOk"));
    plist_array_append_item(a, plist_new_uint(300));
    if (!sendMessage(a))
        return false;
    m = readMessage(limitMs, why);
    return m && m->name == "DLMessageDeviceReady";
}

// dict is owned by the message from here on and freed by sendMessage.
bool BackupLink::sendProcessMessage(const char *messageName, plist_t dict)
{
    plist_dict_set_item(dict, "MessageName", plist_new_string(messageName));
    plist_t a = dlArray("DLMessageProcessMessage");
    plist_array_append_item(a, dict);
    return sendMessage(a);
}

// The dict is copied because m frees its array when it goes out of scope; the caller frees the
// copy. Any other message, or a missing or non-dict payload, gives nullptr.
plist_t BackupLink::receiveProcessMessage(int limitMs)
{
    Read why = Read::Ok;
    std::optional<DeviceLinkMessage> m = readMessage(limitMs, why);
    if (!m || m->name != "DLMessageProcessMessage")
        return nullptr;
    plist_t d = m->item(1);
    return d && plist_get_node_type(d) == PLIST_DICT ? plist_copy(d) : nullptr;
}

bool BackupLink::sendDisconnect()
{
    plist_t a = dlArray("DLMessageDisconnect");
    plist_array_append_item(a, plist_new_string("___EmptyParameterString___"));
    return sendMessage(a);
}

// Upload messages carry the percentage at index 2 and the others at 3; only a real number in (0,
// 100] replaces the last one.
void BackupLink::takePercent(const DeviceLinkMessage &m, uint32_t index)
{
    plist_t node = m.item(index);
    if (node && plist_get_node_type(node) == PLIST_REAL) {
        double v = 0;
        plist_get_real_val(node, &v);
        if (v > 0 && v <= 100)
            progress_.percent = v;
    }
}

namespace {

// How many folders deep a path of the phone's lies in base: "<udid>" 0, "<udid>/Status.plist" 1; -1
// for anything unusual.
long depthInBase(std::string path)
{
    // Trailing slashes do not count as a level. Example: "<udid>/ab/ab12" gives 2; "a/..b" gives
    // -1 too, since any ".." in the text is refused.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (path.empty() || path.front() == '/' || path.find("..") != std::string::npos)
        return -1;
    return static_cast<long>(std::count(path.begin(), path.end(), '/'));
}

} // namespace

// While the folders are still being linked (ready_ set), serve answers only the messages this
// accepts at once and waits in awaitWhole before handling any other.
bool BackupLink::answerableEarly(const DeviceLinkMessage &m) const
{
    const auto depth = [](plist_t node) { return depthInBase(plistText(node)); };
    // An upload's files are held back one by one (handleUpload): the first Status.plist ("new") is
    // written while the folders are still being linked.
    if (m.name == "DLMessageGetFreeDiskSpace" || m.name == "DLMessagePing" || m.name == "DLMessageProcessMessage" ||
        m.name == "DLMessageDisconnect" || m.name == "DLMessageUploadFiles")
        return true;
    // The files at the top of the backup (Status.plist, Manifest.db) are there from the start.
    if (m.name == "DLMessageDownloadFiles") {
        // Every name in the list must be a file at the top of the backup folder; an empty list
        // passes.
        plist_t list = m.item(1);
        if (!list || plist_get_node_type(list) != PLIST_ARRAY)
            return false;
        for (uint32_t i = 0; i < plist_array_get_size(list); ++i)
            if (depth(plist_array_get_item(list, i)) != 1)
                return false;
        return true;
    }
    // So are the entries of the backup's own folder: its files, and its folders (empty until whole).
    return m.name == "DLContentsOfDirectory" && depth(m.item(1)) == 0;
}

// Answers the phone's requests until it sends its final process message, disconnects, stays
// silent, the link fails or the callback cancels. firstLimitMs applies only until the phone's
// first message.
LinkEnd BackupLink::serve(int firstLimitMs, int limitMs)
{
    for (;;) {
        Read why = Read::Ok;
        std::optional<DeviceLinkMessage> m = readMessage(progress_.phoneSpoke ? limitMs : firstLimitMs, why);
        // A nullopt with why still Ok means the bytes arrived but did not decode.
        if (!m) {
            switch (why) {
            case Read::Ok:
                return LinkEnd::Unreadable;
            case Read::Closed:
                return LinkEnd::Closed;
            case Read::Silent:
                return LinkEnd::Silent;
            case Read::Cancelled:
                return LinkEnd::Cancelled;
            }
        }
        traceStep(m->name.c_str());
        // The first message forces a tick, so the callback sees phoneSpoke without waiting out the
        // throttle.
        const bool first = !progress_.phoneSpoke;
        progress_.phoneSpoke = true;
        if (first)
            tick(true);
        if (!answerableEarly(*m))
            if (const std::optional<LinkEnd> end = awaitWhole())
                return *end;
        bool ok = true;
        const std::string &name = m->name;
        if (name == "DLMessageUploadFiles") {
            takePercent(*m, 2);
            // heldEnd_ is set when the upload had to wait for linking and that wait ended the
            // link; it takes precedence over why.
            ok = handleUpload(*m, limitMs, why);
            if (!ok && heldEnd_)
                return *heldEnd_;
            if (!ok && why == Read::Cancelled)
                return LinkEnd::Cancelled;
            if (!ok && why == Read::Silent)
                return LinkEnd::Silent;
        } else if (name == "DLMessageDownloadFiles") {
            takePercent(*m, 3);
            ok = handleDownload(*m);
        } else if (name == "DLMessageGetFreeDiskSpace") {
            ok = handleFreeSpace();
        } else if (name == "DLContentsOfDirectory") {
            ok = handleListing(*m);
        } else if (name == "DLMessageCreateDirectory") {
            ok = handleMakeFolder(*m);
        } else if (name == "DLMessageMoveItems" || name == "DLMessageMoveFiles") {
            takePercent(*m, 3);
            ok = handleMove(*m);
        } else if (name == "DLMessageRemoveItems" || name == "DLMessageRemoveFiles") {
            takePercent(*m, 3);
            ok = handleRemove(*m);
        } else if (name == "DLMessageCopyItem") {
            ok = handleCopy(*m);
        } else if (name == "DLMessageProcessMessage") {
            // The phone's closing message ends serve with a verdict; the caller reads verdict_.
            plist_t d = m->item(1);
            if (!d || plist_get_node_type(d) != PLIST_DICT)
                return LinkEnd::Unreadable;
            verdict_.received = true;
            verdict_.errorCode = 0;
            plist_t code = plist_dict_get_item(d, "ErrorCode");
            if (code && plist_get_node_type(code) == PLIST_UINT)
                plist_get_uint_val(code, &verdict_.errorCode);
            else
                verdict_.errorCode = 1; // a final message without a code is no success
            verdict_.description = plistText(plist_dict_get_item(d, "ErrorDescription"));
            if (verdict_.errorCode == 0)
                progress_.percent = 100;
            tick(true);
            return LinkEnd::Verdict;
        } else if (name == "DLMessageDisconnect") {
            return LinkEnd::Closed;
        } else if (name == "DLMessagePing") {
            // nothing to answer
        } else {
            // A request this host does not know: say so, as a phone expects a status for each.
            ok = sendStatus(-1, "Unknown request " + name, nullptr);
        }
        // A request whose answer could not be sent ends the link; a stop by the callback is
        // reported as cancellation.
        if (!ok)
            return stopped_ ? LinkEnd::Cancelled : LinkEnd::Closed;
        if (!tick(false))
            return LinkEnd::Cancelled;
    }
}

// Polls ready_ in kSliceMs waits until the linking reports its outcome, then clears ready_ so
// later calls return at once. A nonzero outcome is kept as the first local write error and ends
// the link as Unreadable; a callback stop while waiting gives Cancelled.
std::optional<LinkEnd> BackupLink::awaitWhole()
{
    while (ready_) {
        if (std::optional<int> whole = ready_(kSliceMs)) {
            ready_ = nullptr;
            traceStep("whole");
            if (*whole != 0) {
                if (localWriteError_ == 0)
                    localWriteError_ = *whole;
                return LinkEnd::Unreadable;
            }
        } else if (!tick(false)) {
            return LinkEnd::Cancelled;
        }
    }
    return std::nullopt;
}

// Reads files until a zero name length. Each file is two length-prefixed names (the first length
// was already read at the top of the loop), then blocks until a code other than file data. Only
// the first failure goes into the one status answered at the end; the failing file's blocks are
// still read, so the stream stays in step.
bool BackupLink::handleUpload(const DeviceLinkMessage &, int limitMs, Read &why)
{
    int64_t status = 0;
    std::string statusText;
    std::string buf;
    for (;;) {
        uint32_t length = 0;
        // The phone's own name of the file (not used), then the name in the backup.
        if ((why = readU32(length, limitMs)) != Read::Ok)
            return false;
        if (length == 0)
            break;
        std::string names[2];
        for (int i = 0; i < 2; ++i) {
            if (i == 1 && (why = readU32(length, limitMs)) != Read::Ok)
                return false;
            if (length == 0 || length > kMaxPathLength) {
                why = Read::Closed;
                return false;
            }
            names[i].resize(length);
            if ((why = readExact(names[i].data(), length, limitMs)) != Read::Ok)
                return false;
        }
        // A file at the top of the backup's folder may be written while the folders below are linked;
        // one in them waits until its own folder is linked (a link made after it would replace it).
        if (const long depth = depthInBase(names[1]); ready_ && depth != 1) {
            const std::size_t slash = names[1].find('/');
            if (depth == 2 && linkFolder_) {
                if (const int error = linkFolder_(names[1].substr(slash + 1, names[1].find('/', slash + 1) - slash - 1));
                    error != 0) {
                    if (localWriteError_ == 0)
                        localWriteError_ = error;
                    heldEnd_ = LinkEnd::Unreadable;
                    return false;
                }
            } else if ((heldEnd_ = awaitWhole())) {
                return false;
            }
        }
        // A refused name still has its blocks read and dropped below; it is counted in
        // refusedPaths_ rather than as a local write error.
        std::optional<std::string> target = pathUnder(base_, names[1]);
        int fd = -1;
        int error = 0;
        if (!target) {
            ++refusedPaths_;
            error = EACCES;
        } else {
            // A new file, never a write through a hard link into the last complete backup.
            ::unlink(target->c_str());
            fd = ::open(target->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                error = errno;
        }
        for (;;) {
            char code = 0;
            // The length counts the code byte, so 0 is malformed; a length over the limit ends the
            // upload as a closed link.
            if ((why = readU32(length, limitMs)) != Read::Ok || length == 0 || length > kMaxBlock + 1) {
                if (why == Read::Ok)
                    why = Read::Closed;
                if (fd >= 0)
                    ::close(fd);
                return false;
            }
            if ((why = readExact(&code, 1, limitMs)) != Read::Ok) {
                if (fd >= 0)
                    ::close(fd);
                return false;
            }
            if ((why = readGrowing(buf, length - 1, limitMs)) != Read::Ok) {
                if (fd >= 0)
                    ::close(fd);
                return false;
            }
            if (code != kCodeFileData)
                break; // 0x00: the file is whole; 0x0B / 0x06: the phone could not send it
            // After a write failure fd is -1; later blocks of the same file are read and dropped.
            if (fd >= 0) {
                std::size_t done = 0;
                while (done < buf.size()) {
                    const ssize_t w = ::write(fd, buf.data() + done, buf.size() - done);
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0) {
                        // A write that returns 0 is treated as a full disk; the partly written
                        // file is removed.
                        error = w < 0 ? errno : ENOSPC;
                        ::close(fd);
                        fd = -1;
                        ::unlink(target->c_str());
                        break;
                    }
                    done += static_cast<std::size_t>(w);
                }
            }
            // Counts bytes received, including those of a file that could not be written.
            progress_.bytes += buf.size();
            if (!tick(false)) {
                why = Read::Cancelled;
                if (fd >= 0)
                    ::close(fd);
                return false;
            }
        }
        // Start writing the file to the disk now, without waiting: the flush before the backup is put in
        // place then has little left to do.
        if (fd >= 0)
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        // A failed close also counts as a failed write; the file is removed so no partial copy
        // stays in the backup.
        if (fd >= 0 && ::close(fd) != 0 && error == 0) {
            error = errno;
            ::unlink(target->c_str());
        }
        // Only the first error of the batch is answered, as a device code with its text.
        if (error != 0) {
            if (localWriteError_ == 0 && target)
                localWriteError_ = error;
            if (status == 0) {
                status = deviceErrorOf(error);
                statusText = std::strerror(error);
            }
        } else {
            ++progress_.files;
            // Only files written whole are recorded, in written_.
            written_.push_back(*target);
        }
    }
    why = Read::Ok;
    return sendStatus(status, statusText, nullptr);
}

// For each name, sends the name (u32 length, bytes), then data blocks and one end block: success,
// or the host's error with its text. Names that are empty or too long are skipped entirely. A zero
// length closes the batch, and a status follows: -13 with a dict of per-file errors keyed by name,
// or 0.
bool BackupLink::handleDownload(const DeviceLinkMessage &m)
{
    plist_t list = m.item(1);
    if (!list || plist_get_node_type(list) != PLIST_ARRAY)
        return sendStatus(-1, "Malformed DLMessageDownloadFiles", nullptr);
    plist_t errors = nullptr;
    std::string buf(kChunk + 5, '\0');
    // The length on the wire is n + 1 because it includes the code byte; an end block with no text
    // sends only the 5-byte head.
    auto sendBlock = [&](char code, const char *data, std::size_t n) {
        const uint32_t be = htonl(static_cast<uint32_t>(n + 1));
        char head[5];
        std::memcpy(head, &be, 4);
        head[4] = code;
        return stream_.sendAll(head, 5) && (n == 0 || stream_.sendAll(data, n));
    };
    for (uint32_t i = 0; i < plist_array_get_size(list); ++i) {
        const std::string name = plistText(plist_array_get_item(list, i));
        if (name.empty() || name.size() > kMaxPathLength)
            continue;
        const uint32_t be = htonl(static_cast<uint32_t>(name.size()));
        if (!stream_.sendAll(&be, 4) || !stream_.sendAll(name.data(), name.size()))
            return false;
        std::optional<std::string> source = pathUnder(base_, name);
        int error = 0;
        // A refused name and a failed open both skip the read loop and end in an error block.
        const int fd = source ? ::open(source->c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (!source)
            error = EACCES;
        else if (fd < 0)
            error = errno;
        while (fd >= 0) {
            const ssize_t r = ::read(fd, buf.data(), kChunk);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                error = errno;
                break;
            }
            if (r == 0)
                break;
            if (!sendBlock(kCodeFileData, buf.data(), static_cast<std::size_t>(r))) {
                ::close(fd);
                return false;
            }
            progress_.bytes += static_cast<uint64_t>(r);
            if (!tick(false)) {
                ::close(fd);
                return false;
            }
        }
        if (fd >= 0)
            ::close(fd);
        if (error == 0) {
            ++progress_.files;
            if (!sendBlock(kCodeSuccess, nullptr, 0))
                return false;
        } else {
            const std::string text = std::strerror(error);
            if (!errors)
                errors = plist_new_dict();
            plist_t e = plist_new_dict();
            plist_dict_set_item(e, "DLFileErrorString", plist_new_string(text.c_str()));
            plist_dict_set_item(e, "DLFileErrorCode", plist_new_uint(static_cast<uint64_t>(deviceErrorOf(error))));
            plist_dict_set_item(errors, name.c_str(), e);
            if (!sendBlock(kCodeLocalError, text.data(), text.size()))
                return false;
        }
    }
    // Zero has the same bytes in any byte order, so it needs no htonl.
    const uint32_t zero = 0;
    if (!stream_.sendAll(&zero, 4))
        return false;
    if (errors)
        return sendStatus(-13, "Multi status", errors);
    return sendStatus(0, {}, nullptr);
}

// Space available to unprivileged users on the filesystem holding base_: f_bavail blocks of
// f_frsize bytes, e.g. 1000 × 4096 = 4,096,000 bytes.
bool BackupLink::handleFreeSpace()
{
    struct statvfs st {};
    if (::statvfs(base_.c_str(), &st) != 0)
        return sendStatus(deviceErrorOf(errno), std::strerror(errno), plist_new_uint(0));
    return sendStatus(0, {}, plist_new_uint(static_cast<uint64_t>(st.f_bavail) * st.f_frsize));
}

// lstat does not follow links, so a symbolic link is listed as DLFileTypeUnknown with its own
// size. When the folder cannot be opened, the iterator sets ec, the loop never runs and the dict
// stays empty.
bool BackupLink::handleListing(const DeviceLinkMessage &m)
{
    std::optional<std::string> folder = pathUnder(base_, plistText(m.item(1)));
    if (!folder)
        return sendStatus(deviceErrorOf(EACCES), std::strerror(EACCES), nullptr);
    plist_t listing = plist_new_dict();
    std::error_code ec;
    for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        plist_t entry = plist_new_dict();
        const char *type = S_ISDIR(st.st_mode) ? "DLFileTypeDirectory" : S_ISREG(st.st_mode) ? "DLFileTypeRegular"
                                                                                            : "DLFileTypeUnknown";
        plist_dict_set_item(entry, "DLFileType", plist_new_string(type));
        plist_dict_set_item(entry, "DLFileSize", plist_new_uint(static_cast<uint64_t>(st.st_size)));
        plist_dict_set_item(entry, "DLFileModificationDate",
                            plist_new_date(static_cast<int32_t>(st.st_mtime - kMacEpoch), 0));
        plist_dict_set_item(listing, it->path().filename().c_str(), entry);
    }
    // A folder that does not exist yet lists empty, as for a first backup.
    return sendStatus(0, {}, listing);
}

// An existing folder counts as success; a refused name gives EACCES without being recorded as a
// local write error.
bool BackupLink::handleMakeFolder(const DeviceLinkMessage &m)
{
    std::optional<std::string> folder = pathUnder(base_, plistText(m.item(1)));
    const int error = folder ? makeFolders(*folder) : EACCES;
    if (error == 0)
        return sendStatus(0, {}, nullptr);
    if (localWriteError_ == 0 && folder)
        localWriteError_ = error;
    return sendStatus(deviceErrorOf(error), std::strerror(error), nullptr);
}

// The dict maps each source name to its destination. A directory already at the destination is
// removed first, as rename cannot replace a non-empty directory; the first failure or refused name
// stops the remaining moves.
bool BackupLink::handleMove(const DeviceLinkMessage &m)
{
    plist_t moves = m.item(1);
    if (!moves || plist_get_node_type(moves) != PLIST_DICT)
        return sendStatus(-1, "Malformed move request", nullptr);
    int error = 0;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(moves, &it);
    char *key = nullptr;
    plist_t value = nullptr;
    for (plist_dict_next_item(moves, it, &key, &value); key && error == 0;
         plist_dict_next_item(moves, it, &key, &value)) {
        std::optional<std::string> from = pathUnder(base_, key);
        std::optional<std::string> to = pathUnder(base_, plistText(value));
        // The iterator hands out a new key on each step; it is freed at once so the next step can
        // hand out another.
        free(key);
        key = nullptr;
        if (!from || !to) {
            error = EACCES;
            break;
        }
        // The phone moves an item over one it replaces.
        struct stat st {};
        if (::lstat(to->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            removeItem(*to);
        if (::rename(from->c_str(), to->c_str()) != 0)
            error = errno;
    }
    free(key);
    free(it);
    if (error == 0)
        return sendStatus(0, {}, nullptr);
    return sendStatus(deviceErrorOf(error), std::strerror(error), nullptr);
}

// Unlike handleMove, every item is attempted; only the first failure is reported.
bool BackupLink::handleRemove(const DeviceLinkMessage &m)
{
    plist_t list = m.item(1);
    if (!list || plist_get_node_type(list) != PLIST_ARRAY)
        return sendStatus(-1, "Malformed remove request", nullptr);
    int error = 0;
    for (uint32_t i = 0; i < plist_array_get_size(list); ++i) {
        std::optional<std::string> path = pathUnder(base_, plistText(plist_array_get_item(list, i)));
        const int e = path ? removeItem(*path) : EACCES;
        if (e != 0 && error == 0)
            error = e;
    }
    if (error == 0)
        return sendStatus(0, {}, nullptr);
    return sendStatus(deviceErrorOf(error), std::strerror(error), nullptr);
}

bool BackupLink::handleCopy(const DeviceLinkMessage &m)
{
    std::optional<std::string> from = pathUnder(base_, plistText(m.item(1)));
    std::optional<std::string> to = pathUnder(base_, plistText(m.item(2)));
    if (!from || !to)
        return sendStatus(deviceErrorOf(EACCES), std::strerror(EACCES), nullptr);
    // A folder copied into itself would copy its own copy without end (until the disk is full).
    auto normal = [](const std::string &p) {
        std::string n = fs::path(p).lexically_normal().string();
        while (n.size() > 1 && n.back() == '/')
            n.pop_back();
        return n;
    };
    // Example: from "base/a" to "base/a/b" starts with "base/a/" and is refused; "base/ab" does
    // not, because the compared prefix includes the slash.
    const std::string source = normal(*from), target = normal(*to);
    if (target == source || target.compare(0, source.size() + 1, source + "/") == 0)
        return sendStatus(deviceErrorOf(EINVAL), std::strerror(EINVAL), nullptr);
    std::error_code ec;
    // A failed check reads as not a directory, so the single-file copy below reports the error.
    if (fs::is_directory(*from, ec))
        fs::copy(*from, *to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    else {
        // A copy, not a hard link: the phone may change either afterwards.
        ::unlink(to->c_str());
        fs::copy_file(*from, *to, fs::copy_options::overwrite_existing, ec);
    }
    if (!ec)
        return sendStatus(0, {}, nullptr);
    return sendStatus(deviceErrorOf(ec.value()), ec.message(), nullptr);
}

} // namespace amd::backup
