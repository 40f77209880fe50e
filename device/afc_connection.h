// The device's files through the device library's AFC functions (kelm_device_afc_*, bound by name
// like every device function): a connection to the media area or to an app's documents, and the
// file operations on it. Each connection is a service connection of its own, so a long transfer
// never holds the device's lock; use one per job and thread. Paths and names are UTF-8, as the phone
// gives them. Results: 0; an AFC status of the phone (the kAfc codes below, 1..63); or a kAMD code
// (device gone, timeout, no session...). Never on the window thread: every call waits on the phone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// AFC statuses the program tells apart.
inline constexpr int32_t kAfcUnknownError = 1;
inline constexpr int32_t kAfcInvalidArgument = 7;
inline constexpr int32_t kAfcNotFound = 8;
inline constexpr int32_t kAfcIsDirectory = 9;
inline constexpr int32_t kAfcPermissionDenied = 10;
inline constexpr int32_t kAfcExists = 16;
inline constexpr int32_t kAfcNoSpaceLeft = 18;
inline constexpr int32_t kAfcWouldBlock = 19;
// Results of the device library a file job tells apart: the device left, it went silent, the
// connection broke earlier, no session.
inline constexpr int32_t kServiceDeviceGone = static_cast<int32_t>(0xE8000084u);    // kAMDDeviceDisconnectedError
inline constexpr int32_t kServiceTimedOut = static_cast<int32_t>(0xE800000Cu);      // kAMDTimeOutError
inline constexpr int32_t kServiceNotConnected = static_cast<int32_t>(0xE800000Bu);  // kAMDNotConnectedError
inline constexpr int32_t kServiceNoSession = static_cast<int32_t>(0xE800001Eu);     // kAMDSessionInactiveError
// house_arrest refused the app (not installed, or it does not share its documents).
inline constexpr int32_t kAppNotSharedError = static_cast<int32_t>(0xE8100001u);

enum class AfcEntryType { File = 0, Directory = 1, Link = 2, Other = 3 };

struct AfcEntryInfo {
    uint64_t size = 0;
    AfcEntryType type = AfcEntryType::Other;
    int64_t modifiedNs = 0; // since 1970
    int64_t createdNs = 0;
    std::string linkTarget;
};

enum class AfcOpenMode { Read = 1, ReadWrite = 2, WriteNew = 3, ReadWriteNew = 4, Append = 5, ReadAppend = 6 };

class AfcConnection {
public:
    // The media area (com.apple.afc). Needs a session on the device.
    static int32_t openMedia(uint32_t device, std::unique_ptr<AfcConnection> &out);
    // An app's folder through house_arrest: its shared documents ("/Documents" inside), or with
    // wholeContainer its whole container.
    static int32_t openApp(uint32_t device, const std::string &bundleId, bool wholeContainer,
                           std::unique_ptr<AfcConnection> &out);
    ~AfcConnection();
    AfcConnection(const AfcConnection &) = delete;
    AfcConnection &operator=(const AfcConnection &) = delete;

    int32_t list(const std::string &path, std::vector<std::string> &names); // without "." and ".."
    int32_t info(const std::string &path, AfcEntryInfo &info);
    int32_t space(uint64_t &totalBytes, uint64_t &freeBytes);
    int32_t makeDirectory(const std::string &path);
    int32_t remove(const std::string &path);         // a file, link or empty folder
    int32_t removeAll(const std::string &path);      // with everything inside
    int32_t rename(const std::string &from, const std::string &to);

    int32_t openFile(const std::string &path, AfcOpenMode mode, uint64_t &file);
    // Fills buffer up to length unless the file ends; got 0 at the end.
    int32_t read(uint64_t file, void *buffer, uint64_t length, uint64_t &got);
    int32_t write(uint64_t file, const void *buffer, uint64_t length);
    int32_t setSize(uint64_t file, uint64_t size);
    int32_t seek(uint64_t file, int64_t offset); // from the start
    int32_t closeFile(uint64_t file);

private:
    explicit AfcConnection(void *ref) : ref_(ref) {}
    void *ref_;
};
