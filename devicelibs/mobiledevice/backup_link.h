// The host side of mobilebackup2's DeviceLink exchange: reading the phone's messages, and answering
// its file requests against a backup folder. The phone drives a backup or a restore: it asks the host
// for free space, lists and makes folders, sends files (DLMessageUploadFiles), asks for files
// (DLMessageDownloadFiles), moves, copies and removes items, and ends with a DLMessageProcessMessage
// that carries its ErrorCode. Every path the phone names is taken relative to the backup folder and
// refused when it would leave it (an absolute path, or a ".." component).
//
// Transport-independent: a BackupLink runs over any ServiceStream, so the tests and the fuzz target
// can feed it bytes without a phone.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace amd::backup {

// A started service's own connection.
class ServiceStream {
public:
    virtual ~ServiceStream() = default;
    // Sends everything; false when the connection is gone.
    virtual bool sendAll(const void *data, std::size_t n) = 0;
    // Waits up to waitMs for bytes and reads what came (at most n) into data; got 0 means nothing
    // came in that time. False when the connection is gone.
    virtual bool receiveSome(void *data, std::size_t n, std::size_t &got, int waitMs) = 0;
};

// One decoded DeviceLink message: a property-list array whose first element names it ("DL…").
struct DeviceLinkMessage {
    std::string name;
    plist_t array = nullptr; // owned; freed by the destructor
    DeviceLinkMessage() = default;
    DeviceLinkMessage(const DeviceLinkMessage &) = delete;
    DeviceLinkMessage &operator=(const DeviceLinkMessage &) = delete;
    DeviceLinkMessage(DeviceLinkMessage &&o) noexcept : name(std::move(o.name)), array(o.array) { o.array = nullptr; }
    DeviceLinkMessage &operator=(DeviceLinkMessage &&o) noexcept
    {
        std::swap(name, o.name);
        std::swap(array, o.array);
        return *this;
    }
    ~DeviceLinkMessage();
    plist_t item(uint32_t i) const;
};

// Decodes a message body (binary or XML property list). Nothing for anything else: a body that is
// not a property list, not an array, or whose first element is not a string starting with "DL".
std::optional<DeviceLinkMessage> decodeDeviceLinkMessage(const char *data, std::size_t size);

// A phone path made into a path under base: nothing when it is empty, absolute, or has a "." or
// ".." component or a NUL.
std::optional<std::string> pathUnder(const std::string &base, const std::string &relative);

// What the phone's final message said.
struct PhoneVerdict {
    bool received = false;  // the final DLMessageProcessMessage arrived
    uint64_t errorCode = 0; // its ErrorCode (0 success)
    std::string description;
};

// Progress as the host sees it.
struct LinkProgress {
    double percent = -1; // the phone's overall percent; -1 before it said
    uint64_t files = 0;  // files received from or sent to the phone
    uint64_t bytes = 0;  // bytes of file contents received or sent
    bool phoneSpoke = false; // a message came after the request (the passcode wait is over)
};

// Why the exchange stopped, when not because of the phone's final message.
enum class LinkEnd { Verdict, Closed, Silent, Cancelled, Unreadable };

class BackupLink {
public:
    // tick is called at least every quarter second while the link waits or works (never more
    // often than every 100 ms unless the progress changed stage); it returns false to stop (cancel,
    // the phone left). base is the folder the phone's paths are relative to.
    BackupLink(ServiceStream &stream, std::string base, std::function<bool(const LinkProgress &)> tick);

    // Holds back every request of the phone that writes in base, or reads or lists below the top of a
    // folder in it, until ready(waitMs) gives a value: 0 when base is whole, else an errno (the
    // exchange then ends as a write error). ready is asked in quarter-second slices, with the
    // progress function's turn (a cancel) between them. Files uploaded meanwhile are not held back
    // at the top of a folder in base ("<udid>/Status.plist"), nor one level below it
    // ("<udid>/ab/ab12…") once linkFolder("ab") gave 0 (else an errno, which ends the exchange as a
    // write error).
    void holdUntil(std::function<std::optional<int>(int waitMs)> ready,
                   std::function<int(const std::string &folder)> linkFolder = nullptr)
    {
        ready_ = std::move(ready);
        linkFolder_ = std::move(linkFolder);
    }

    // The DeviceLink version exchange the phone opens with. False when it did not happen.
    bool versionExchange(int limitMs);
    // Sends a DLMessageProcessMessage with this dictionary (MessageName added).
    bool sendProcessMessage(const char *messageName, plist_t dict);
    // Waits for a DLMessageProcessMessage (Hello's Response). The dictionary (owned by caller) or nullptr.
    plist_t receiveProcessMessage(int limitMs);
    bool sendDisconnect();

    // Answers the phone's requests until its final message. firstLimitMs applies until the phone
    // first speaks (the passcode wait), limitMs to every silence after that.
    LinkEnd serve(int firstLimitMs, int limitMs);

    const PhoneVerdict &verdict() const { return verdict_; }
    const LinkProgress &progress() const { return progress_; }
    // The first error the host met writing the phone's files (errno; 0 none), e.g. ENOSPC.
    int localWriteError() const { return localWriteError_; }
    // The files written during the exchange (to flush them to the disk before the backup counts).
    const std::vector<std::string> &writtenFiles() const { return written_; }
    // Every file the phone sent whose path was refused (outside the folder).
    uint64_t refusedPaths() const { return refusedPaths_; }

private:
    enum class Read { Ok, Closed, Silent, Cancelled };
    Read readExact(void *data, std::size_t n, int limitMs);
    Read readU32(uint32_t &v, int limitMs);
    Read readGrowing(std::string &out, std::size_t n, int limitMs);
    std::optional<DeviceLinkMessage> readMessage(int limitMs, Read &why);
    bool sendMessage(plist_t array); // takes ownership
    bool sendStatus(int64_t code, const std::string &text, plist_t detail); // takes detail
    bool tick(bool force);
    // Whether m may be answered before base is whole (holdUntil).
    bool answerableEarly(const DeviceLinkMessage &m) const;
    // Waits until base is whole (holdUntil): nothing then, else how the exchange ends.
    std::optional<LinkEnd> awaitWhole();

    bool handleUpload(const DeviceLinkMessage &m, int limitMs, Read &why);
    bool handleDownload(const DeviceLinkMessage &m);
    bool handleFreeSpace();
    bool handleListing(const DeviceLinkMessage &m);
    bool handleMakeFolder(const DeviceLinkMessage &m);
    bool handleMove(const DeviceLinkMessage &m);
    bool handleRemove(const DeviceLinkMessage &m);
    bool handleCopy(const DeviceLinkMessage &m);
    void takePercent(const DeviceLinkMessage &m, uint32_t index);

    ServiceStream &stream_;
    std::string base_;
    std::function<bool(const LinkProgress &)> tick_;
    std::function<std::optional<int>(int)> ready_;
    std::function<int(const std::string &)> linkFolder_;
    std::optional<LinkEnd> heldEnd_; // how an upload held back for awaitWhole ended the exchange
    LinkProgress progress_;
    PhoneVerdict verdict_;
    int localWriteError_ = 0;
    uint64_t refusedPaths_ = 0;
    std::vector<std::string> written_;
    int64_t lastTickMs_ = 0;
    bool stopped_ = false;
};

// Status codes the phone understands for the host's file errors (the host's errno, negated; "not
// found" and "exists" have their own numbers).
int64_t deviceErrorOf(int error);

} // namespace amd::backup
