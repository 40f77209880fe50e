// kelm_device_backup / kelm_device_restore / kelm_backup_read_info / kelm_backup_check (device_backup.h).
//
// The job runs on the caller's thread with a connection of its own: the device's lock is taken only
// to start com.apple.mobilebackup2 (and its companions) in the device's open lockdown session, so
// reading values or a battery refresh go on during a backup of an hour. The service socket is read in quarter-second slices: each slice gives
// the caller's progress function its turn (and so a cancel within a second) and notices a phone that
// left. A phone silent for longer than the receive limit ends the job, except during the one silence
// a current phone is known for: after the request it waits for the user to enter the passcode, up to
// about three minutes, and then answers ErrorCode 208 itself; that wait has its own limit.
#include "device_backup.h"

#include "amd_result_codes.h"
#include "backup_companions.h"
#include "backup_folder.h"
#include "backup_link.h"
#include "device_step.h"
#include "live_lockdown.h"
#include "step_deadline.h"

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace amd;
using namespace amd::backup;

namespace {

// The phone's own limit for the passcode is about three minutes; ours is a little longer, so its
// ErrorCode 208 arrives first and is the message the user sees.
constexpr int kPasscodeLimitMs = 200000;

int passcodeLimitMs()
{
    static const int limit = [] {
        const char *v = std::getenv("KELM_BACKUP_PASSCODE_LIMIT_MS");
        const int ms = v ? std::atoi(v) : 0;
        return ms > 0 ? ms : kPasscodeLimitMs;
    }();
    return limit;
}

// The service connection: plain socket reads with poll, or libimobiledevice's TLS reads when the
// phone asked for TLS on the service.
class IdeviceStream : public ServiceStream {
public:
    IdeviceStream(idevice_connection_t c, bool ssl) : conn_(c), ssl_(ssl) { idevice_connection_get_fd(c, &fd_); }
    bool sendAll(const void *data, std::size_t n) override
    {
        const char *p = static_cast<const char *>(data);
        while (n > 0) {
            uint32_t sent = 0;
            if (ssl_) {
                if (idevice_connection_send(conn_, p, static_cast<uint32_t>(std::min<std::size_t>(n, 1u << 20)), &sent) !=
                        IDEVICE_E_SUCCESS ||
                    sent == 0)
                    return false;
            } else {
                const ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL);
                if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
                    pollfd pfd{fd_, POLLOUT, 0};
                    // The phone stopped reading for a whole receive limit: it is gone.
                    if (::poll(&pfd, 1, static_cast<int>(receiveLimit().count())) <= 0)
                        return false;
                    continue;
                }
                if (r <= 0)
                    return false;
                sent = static_cast<uint32_t>(r);
            }
            p += sent;
            n -= sent;
        }
        return true;
    }
    bool receiveSome(void *data, std::size_t n, std::size_t &got, int waitMs) override
    {
        got = 0;
        if (ssl_) {
            uint32_t r = 0;
            const idevice_error_t e = idevice_connection_receive_timeout(conn_, static_cast<char *>(data),
                                                                         static_cast<uint32_t>(std::min<std::size_t>(n, 1u << 20)), &r, waitMs);
            got = r;
            return e == IDEVICE_E_SUCCESS || e == IDEVICE_E_TIMEOUT;
        }
        pollfd pfd{fd_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, waitMs);
        if (ready < 0)
            return errno == EINTR;
        if (ready == 0)
            return true;
        const ssize_t r = ::recv(fd_, data, n, MSG_DONTWAIT);
        if (r < 0)
            return errno == EAGAIN || errno == EINTR;
        if (r == 0)
            return false; // the phone (or usbmuxd) closed the connection
        got = static_cast<std::size_t>(r);
        return true;
    }

private:
    idevice_connection_t conn_;
    bool ssl_;
    int fd_ = -1;
};

struct ServiceStart {
    uint32_t handle = 0;
    std::string udid;
    idevice_t idevice = nullptr;
    idevice_connection_t connection = nullptr;
    bool ssl = false;
    plist_t values = nullptr; // the default lockdown domain, for Info.plist and the version check
    // AFC and notification_proxy for the sync lock, installation_proxy (wantApps) for Info.plist.
    bool wantApps = false;
    CompanionServices companions;
    ~ServiceStart()
    {
        if (connection)
            idevice_disconnect(connection);
        if (values)
            plist_free(values);
        if (idevice)
            idevice_free(idevice);
    }
};

// Starts mobilebackup2 for the device of handle through the device's open lockdown session, as the
// other jobs start their services (job_connection.h): one step under the device's lock reads the
// values Info.plist needs and starts mobilebackup2 (with the pair record's escrow bag, which a
// locked phone wants for it) and its companions; the service connections are the job's own. A
// lockdown session of the job's own would cost a second StartSession and TLS handshake.
int32_t startService(uint32_t handle, ServiceStart &s)
{
    s.handle = handle;
    {
        std::shared_ptr<Device> device = findDevice(handle);
        if (!device)
            return kAMDDeviceRefNoGood;
        s.udid = device->udid;
    }
    if (!s.idevice && idevice_new_with_options(&s.idevice, s.udid.c_str(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
        return kAMDDeviceDisconnectedError;
    uint16_t port = 0;
    const int32_t started = runStep(handle, Needs::Connection, [&](Device &device) -> int32_t {
        // The step runs once more on a new connection when the phone closed this one: start over.
        if (s.values)
            plist_free(s.values);
        s.values = nullptr;
        lockdownd_error_t e = lockdownd_get_value(device.lockdown, nullptr, nullptr, &s.values);
        // Info.plist goes without the values the phone refused; a broken connection ends the step.
        if (e != LOCKDOWN_E_SUCCESS && isTransportError(e))
            return lockdownOutcome(device, e);
        traceStep("values read");
        lockdownd_service_descriptor_t service = nullptr;
        e = lockdownd_start_service_with_escrow_bag(device.lockdown, "com.apple.mobilebackup2", &service);
        if (e == LOCKDOWN_E_SUCCESS && service) {
            port = service->port;
            s.ssl = service->ssl_enabled != 0;
        }
        lockdownd_service_descriptor_free(service);
        if (e != LOCKDOWN_E_SUCCESS)
            return lockdownOutcome(device, e);
        if (const lockdownd_error_t broken = s.companions.start(device.lockdown, s.wantApps); broken != LOCKDOWN_E_SUCCESS)
            return lockdownOutcome(device, broken);
        traceStep("services started");
        return kAMDSuccess;
    });
    if (started != kAMDSuccess)
        return started;
    if (idevice_connect(s.idevice, port, &s.connection) != IDEVICE_E_SUCCESS)
        return kAMDMuxConnectError;
    if (s.ssl && idevice_connection_enable_ssl(s.connection) != IDEVICE_E_SUCCESS)
        return kAMDCryptoError;
    return kAMDSuccess;
}

std::string valueText(plist_t values, const char *key)
{
    return plistText(values && plist_get_node_type(values) == PLIST_DICT ? plist_dict_get_item(values, key) : nullptr);
}

// "17.5.1" against "18.0": negative, zero or positive.
int compareVersions(const std::string &a, const std::string &b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        long x = 0, y = 0;
        for (; i < a.size() && a[i] != '.'; ++i)
            x = x * 10 + (a[i] >= '0' && a[i] <= '9' ? a[i] - '0' : 0);
        for (; j < b.size() && b[j] != '.'; ++j)
            y = y * 10 + (b[j] >= '0' && b[j] <= '9' ? b[j] - '0' : 0);
        if (x != y)
            return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    return 0;
}

// Info.plist as the host writes it before a backup (the phone never sends it), with the phone's user
// apps.
int writeInfoPlist(const std::string &path, const std::string &udid, plist_t values, const ServiceStart &s)
{
    plist_t info = plist_new_dict();
    auto copy = [&](const char *from, const char *to) {
        plist_t node = values ? plist_dict_get_item(values, from) : nullptr;
        if (node && plist_get_node_type(node) == PLIST_STRING)
            plist_dict_set_item(info, to, plist_copy(node));
    };
    copy("BuildVersion", "Build Version");
    copy("DeviceName", "Device Name");
    copy("DeviceName", "Display Name");
    copy("IntegratedCircuitCardIdentity", "ICCID");
    copy("InternationalMobileEquipmentIdentity", "IMEI");
    copy("MobileEquipmentIdentifier", "MEID");
    copy("PhoneNumber", "Phone Number");
    copy("ProductType", "Product Type");
    copy("ProductVersion", "Product Version");
    copy("SerialNumber", "Serial Number");
    char guid[33];
    for (int i = 0; i < 32; ++i)
        guid[i] = "0123456789ABCDEF"[std::rand() % 16];
    guid[32] = 0;
    plist_dict_set_item(info, "GUID", plist_new_string(guid));
    addInstalledApps(findDevice(s.handle), s.idevice, s.companions, info);
    plist_dict_set_item(info, "Last Backup Date", plist_new_date(static_cast<int32_t>(time(nullptr) - 978307200), 0));
    plist_dict_set_item(info, "Target Identifier", plist_new_string(udid.c_str()));
    plist_dict_set_item(info, "Target Type", plist_new_string("Device"));
    std::string upper = udid;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    plist_dict_set_item(info, "Unique Identifier", plist_new_string(upper.c_str()));
    plist_dict_set_item(info, "iTunes Files", plist_new_dict());
    plist_dict_set_item(info, "iTunes Settings", plist_new_dict());
    plist_dict_set_item(info, "iTunes Version", plist_new_string("10.0.1"));
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(info, &xml, &length);
    plist_free(info);
    ::unlink(path.c_str());
    FILE *f = std::fopen(path.c_str(), "wb");
    int error = f ? 0 : errno;
    if (f) {
        if (std::fwrite(xml, 1, length, f) != length)
            error = errno ? errno : EIO;
        if (std::fclose(f) != 0 && error == 0)
            error = errno;
    }
    free(xml);
    return error;
}

struct JobContext {
    uint32_t handle;
    kelm_backup_progress_fn fn;
    void *context;
    bool cancelled = false;
    bool left = false;
    bool finishing = false;
};

bool tickJob(JobContext &job, const LinkProgress &p)
{
    kelm_backup_progress out{};
    out.stage = job.finishing ? KELM_BACKUP_STAGE_FINISHING
                              : p.phoneSpoke ? KELM_BACKUP_STAGE_TRANSFER : KELM_BACKUP_STAGE_PASSCODE;
    out.percent = p.percent;
    out.files = p.files;
    out.bytes = p.bytes;
    if (job.fn && job.fn(&out, job.context) != 0)
        job.cancelled = true;
    std::shared_ptr<Device> device = findDevice(job.handle);
    if (!device || !device->present)
        job.left = true;
    return !job.cancelled && !job.left;
}

void report(JobContext &job, int32_t stage)
{
    if (!job.fn)
        return;
    kelm_backup_progress out{};
    out.stage = stage;
    out.percent = -1;
    if (job.fn(&out, job.context) != 0)
        job.cancelled = true;
}

// Takes the phone's sync lock for the job (asking the progress function between tries, so a cancel
// or a departure ends the wait). The outcome code.
int32_t takeSyncLock(SyncSession &sync, JobContext &job, kelm_backup_result &result)
{
    const int32_t code = sync.begin([&job] {
        report(job, KELM_BACKUP_STAGE_STARTING);
        std::shared_ptr<Device> device = findDevice(job.handle);
        if (!device || !device->present)
            job.left = true;
        return !job.cancelled && !job.left;
    });
    if (code == kAMDUndefinedError) {
        result.cancelled = job.cancelled;
        return job.left ? kAMDDeviceDisconnectedError : kAMDUndefinedError;
    }
    return code;
}

// Hello, the request, and the phone's requests until its verdict. The outcome code of the exchange.
int32_t exchange(BackupLink &link, JobContext &job, const char *request, plist_t requestDict, kelm_backup_result &result)
{
    const int limit = static_cast<int>(receiveLimit().count());
    if (!link.versionExchange(limit))
        return job.left ? kAMDDeviceDisconnectedError : kAMDInvalidResponseError;
    plist_t hello = plist_new_dict();
    plist_t versions = plist_new_array();
    plist_array_append_item(versions, plist_new_real(2.0));
    plist_array_append_item(versions, plist_new_real(2.1));
    plist_dict_set_item(hello, "SupportedProtocolVersions", versions);
    if (!link.sendProcessMessage("Hello", hello))
        return kAMDDeviceDisconnectedError;
    plist_t answer = link.receiveProcessMessage(limit);
    uint64_t code = 1;
    if (plist_t c = answer ? plist_dict_get_item(answer, "ErrorCode") : nullptr; c && plist_get_node_type(c) == PLIST_UINT)
        plist_get_uint_val(c, &code);
    if (answer)
        plist_free(answer);
    if (code != 0)
        return job.left ? kAMDDeviceDisconnectedError : kAMDInvalidResponseError;
    if (!link.sendProcessMessage(request, requestDict))
        return kAMDDeviceDisconnectedError;
    const LinkEnd end = link.serve(passcodeLimitMs(), limit);
    result.files = link.progress().files;
    result.bytes = link.progress().bytes;
    result.hostErrno = link.localWriteError();
    const PhoneVerdict &verdict = link.verdict();
    if (verdict.received) {
        result.phoneErrorCode = static_cast<int64_t>(verdict.errorCode);
        std::snprintf(result.phoneMessage, sizeof result.phoneMessage, "%s", verdict.description.c_str());
    }
    // This computer's own write error says more than the phone's reaction to it.
    if (link.localWriteError() == ENOSPC || link.localWriteError() == EDQUOT)
        return kAMDNoSpaceError;
    if (link.localWriteError() != 0)
        return kAMDWriteError;
    switch (end) {
    case LinkEnd::Verdict:
        break;
    case LinkEnd::Cancelled:
        result.cancelled = job.cancelled;
        return job.left ? kAMDDeviceDisconnectedError : kAMDUndefinedError;
    case LinkEnd::Closed:
        return kAMDDeviceDisconnectedError;
    case LinkEnd::Silent:
        return kAMDTimeOutError;
    case LinkEnd::Unreadable:
        return kAMDInvalidResponseError;
    }
    switch (verdict.errorCode) {
    case 0:
        return kAMDSuccess;
    case 105:
        return kAMDNoSpaceError;
    case 207:
        return kAMDPasswordRequiredError;
    case 208:
        return kAMDPasswordProtectedError;
    case 209:
        return kAMDDeviceOSVersionTooLow;
    default:
        return kAMDUndefinedError;
    }
}

bool writableFolder(const char *root)
{
    struct stat st {};
    return root && ::stat(root, &st) == 0 && S_ISDIR(st.st_mode) && ::access(root, W_OK) == 0;
}

void wipe(std::string &secret)
{
    if (!secret.empty())
        explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

} // namespace

extern "C" {

KELM_AMD_EXPORT int32_t kelm_device_backup(uint32_t handle, const char *root, uint32_t flags,
                                           kelm_backup_progress_fn progress, void *context,
                                           kelm_backup_result *resultOut)
{
    kelm_backup_result result{};
    traceStep("called");
    auto finish = [&](int32_t code) {
        traceStep("returns");
        if (resultOut)
            *resultOut = result;
        return code;
    };
    if (!findDevice(handle))
        return finish(kAMDDeviceRefNoGood);
    if (!writableFolder(root))
        return finish(kAMDInvalidArgumentError);
    SigpipeGuard noSigpipe;
    JobContext job{handle, progress, context};
    report(job, KELM_BACKUP_STAGE_STARTING);
    ServiceStart s;
    {
        std::shared_ptr<Device> device = findDevice(handle);
        s.udid = device->udid;
    }
    const std::string base = incomingRoot(root);
    const int lock = lockPhone(root, s.udid);
    if (lock < 0)
        return finish(errno == EWOULDBLOCK ? kAMDBusyError : kAMDWriteError);
    traceStep("begin");
    // The working folder is made while the phone starts the service: its top (the files the phone reads
    // first, and its folders, empty) before the request; what the folders hold (a link of each of
    // thousands of files) while the phone reads the top and works out what changed. The link holds
    // back the phone's requests that need the whole folder until it is (-1: not yet; else an errno).
    std::atomic<int> topPrepared{-1};
    std::atomic<int> wholePrepared{-1};
    s.wantApps = true;
    // A folder the phone sends a file into before this thread got to it is linked by the exchange
    // itself (linkOne), once the top is there.
    SubfolderLinker subfolders(root, s.udid);
    std::thread preparing([&topPrepared, &wholePrepared, &subfolders, folder = std::string(root), udid = s.udid] {
        const int top = prepareWorkingFolder(folder, udid);
        traceStep("working folder's top linked");
        topPrepared = top;
        wholePrepared = top != 0 ? top : subfolders.linkAll();
        traceStep("working folder linked");
    });
    // Waits up to waitMs for one part of the working folder; its outcome, or nothing yet.
    const auto awaitPart = [](const std::atomic<int> &part, int waitMs) -> std::optional<int> {
        for (int waited = 0; part.load() < 0 && waited < waitMs; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int outcome = part.load();
        return outcome < 0 ? std::nullopt : std::optional<int>(outcome);
    };
    int32_t code = startService(handle, s);
    traceStep("service started");
    // The top is a few links and folders: no cancel is asked for while it is made.
    std::optional<int> top;
    while (!(top = awaitPart(topPrepared, 1000))) {
    }
    const int prepared = *top;
    // Released (and syncDidFinish posted) when the job ends, however it ends.
    std::optional<SyncSession> sync;
    if (code == kAMDSuccess) {
        sync.emplace(findDevice(handle), s.idevice, s.companions);
        code = takeSyncLock(*sync, job, result);
        traceStep("sync lock taken");
    }
    if (code != kAMDSuccess) {
        preparing.join();
        if (prepared == 0) {
            // No backup was tried: no working folder to be taken for a failed attempt.
            std::error_code ec;
            fs::remove_all(base + "/" + s.udid, ec);
        }
    }
    if (code == kAMDSuccess) {
        if (const int e = prepared; e != 0) {
            result.hostErrno = e;
            code = e == ENOSPC ? kAMDNoSpaceError : kAMDWriteError;
        } else if (const int w = writeInfoPlist(base + "/" + s.udid + "/Info.plist", s.udid, s.values, s); w != 0) {
            result.hostErrno = w;
            code = w == ENOSPC ? kAMDNoSpaceError : kAMDWriteError;
        }
        if (code != kAMDSuccess)
            preparing.join();
    }
    if (code == kAMDSuccess) {
        IdeviceStream stream(s.connection, s.ssl);
        BackupLink link(stream, base, [&job](const LinkProgress &p) { return tickJob(job, p); });
        plist_t request = plist_new_dict();
        plist_dict_set_item(request, "TargetIdentifier", plist_new_string(s.udid.c_str()));
        plist_dict_set_item(request, "SourceIdentifier", plist_new_string(s.udid.c_str()));
        plist_t options = plist_new_dict();
        if (flags & KELM_BACKUP_FULL)
            plist_dict_set_item(options, "ForceFullBackup", plist_new_bool(1));
        plist_dict_set_item(request, "Options", options);
        link.holdUntil([&](int waitMs) { return awaitPart(wholePrepared, waitMs); },
                       [&](const std::string &folder) { return subfolders.linkOne(folder); });
        traceStep("request ready");
        code = exchange(link, job, "Backup", request, result);
        traceStep("phone finished");
        preparing.join();
        if (code == kAMDSuccess && wholePrepared != 0) {
            // The phone needed nothing below the top, and the rest could not be linked.
            result.hostErrno = wholePrepared;
            code = wholePrepared == ENOSPC ? kAMDNoSpaceError : kAMDWriteError;
        }
        if (code == kAMDSuccess) {
            // The phone said success; the backup counts only when its Status.plist says so too.
            job.finishing = true;
            tickJob(job, link.progress());
            const bool finished = statusFinished(base + "/" + s.udid);
            traceStep("checked");
            if (!finished)
                code = kAMDInvalidResponseError;
            else if (const int e = commitWorkingFolder(root, s.udid, link.writtenFiles()); e != 0) {
                result.hostErrno = e;
                code = kAMDWriteError;
            }
        }
        traceStep("committed");
        if (!job.left)
            link.sendDisconnect();
        traceStep("disconnect sent");
    }
    ::close(lock);
    return finish(code);
}

KELM_AMD_EXPORT int32_t kelm_device_restore(uint32_t handle, const char *root, const char *sourceUdid,
                                            const char *passwordText, uint32_t flags,
                                            kelm_backup_progress_fn progress, void *context,
                                            kelm_backup_result *resultOut)
{
    kelm_backup_result result{};
    std::string password = passwordText ? passwordText : "";
    auto finish = [&](int32_t code) {
        wipe(password);
        if (resultOut)
            *resultOut = result;
        return code;
    };
    std::shared_ptr<Device> device = findDevice(handle);
    if (!device)
        return finish(kAMDDeviceRefNoGood);
    if (!root)
        return finish(kAMDInvalidArgumentError);
    const std::string udid = device->udid;
    const std::string source = sourceUdid && *sourceUdid ? sourceUdid : udid;
    if (source.find('/') != std::string::npos || source == "." || source == "..")
        return finish(kAMDInvalidArgumentError);
    const std::string folder = std::string(root) + "/" + source;
    std::string problem;
    if (checkBackup(folder, problem) != kAMDSuccess) {
        std::snprintf(result.phoneMessage, sizeof result.phoneMessage, "%s", problem.c_str());
        return finish(kAMDNotFoundError);
    }
    kelm_backup_info info{};
    readBackupInfo(folder, info);
    if (info.encrypted && password.empty())
        return finish(kAMDPasswordRequiredError);
    SigpipeGuard noSigpipe;
    JobContext job{handle, progress, context};
    report(job, KELM_BACKUP_STAGE_STARTING);
    const int lock = lockPhone(root, udid);
    if (lock < 0)
        return finish(errno == EWOULDBLOCK ? kAMDBusyError : kAMDWriteError);
    ServiceStart s;
    int32_t code = startService(handle, s);
    if (code == kAMDSuccess) {
        const std::string phoneVersion = valueText(s.values, "ProductVersion");
        if (!phoneVersion.empty() && compareVersions(info.productVersion, phoneVersion) > 0) {
            std::snprintf(result.phoneMessage, sizeof result.phoneMessage, "backup %s, phone %s", info.productVersion,
                          phoneVersion.c_str());
            code = kAMDDeviceOSVersionTooLow;
        }
    }
    std::optional<SyncSession> sync;
    if (code == kAMDSuccess) {
        sync.emplace(findDevice(handle), s.idevice, s.companions);
        code = takeSyncLock(*sync, job, result);
    }
    if (code == kAMDSuccess) {
        // The phone reinstalls the backup's apps after the restore from the list it is handed.
        plist_t info = readPlistFile(folder + "/Info.plist");
        code = writeRestoreApplications(*sync, info);
        if (info)
            plist_free(info);
        if (code != kAMDSuccess)
            std::snprintf(result.phoneMessage, sizeof result.phoneMessage, "%s",
                          "the phone refused /iTunesRestore/RestoreApplications.plist");
    }
    if (code == kAMDSuccess) {
        IdeviceStream stream(s.connection, s.ssl);
        BackupLink link(stream, root, [&job](const LinkProgress &p) { return tickJob(job, p); });
        plist_t request = plist_new_dict();
        plist_dict_set_item(request, "TargetIdentifier", plist_new_string(udid.c_str()));
        plist_dict_set_item(request, "SourceIdentifier", plist_new_string(source.c_str()));
        plist_t options = plist_new_dict();
        plist_dict_set_item(options, "RestoreSystemFiles", plist_new_bool(0));
        plist_dict_set_item(options, "RestoreShouldReboot", plist_new_bool((flags & KELM_RESTORE_NO_REBOOT) == 0));
        plist_dict_set_item(options, "RestoreDontCopyBackup", plist_new_bool(1));
        plist_dict_set_item(options, "RestorePreserveSettings", plist_new_bool(1));
        if (!password.empty())
            plist_dict_set_item(options, "Password", plist_new_string(password.c_str()));
        plist_dict_set_item(request, "Options", options);
        code = exchange(link, job, "Restore", request, result);
        if (!job.left)
            link.sendDisconnect();
    }
    ::close(lock);
    return finish(code);
}

KELM_AMD_EXPORT int32_t kelm_backup_change_password(uint32_t handle, const char *root, const char *oldText,
                                                    const char *newText, kelm_backup_progress_fn progress,
                                                    void *context, kelm_backup_result *resultOut)
{
    kelm_backup_result result{};
    std::string oldPassword = oldText ? oldText : "";
    std::string newPassword = newText ? newText : "";
    auto finish = [&](int32_t code) {
        wipe(oldPassword);
        wipe(newPassword);
        if (resultOut)
            *resultOut = result;
        return code;
    };
    std::shared_ptr<Device> device = findDevice(handle);
    if (!device)
        return finish(kAMDDeviceRefNoGood);
    if (!writableFolder(root) || (oldPassword.empty() && newPassword.empty()))
        return finish(kAMDInvalidArgumentError);
    SigpipeGuard noSigpipe;
    JobContext job{handle, progress, context};
    report(job, KELM_BACKUP_STAGE_STARTING);
    const int lock = lockPhone(root, device->udid);
    if (lock < 0)
        return finish(errno == EWOULDBLOCK ? kAMDBusyError : kAMDWriteError);
    ServiceStart s;
    int32_t code = startService(handle, s);
    if (code == kAMDSuccess) {
        IdeviceStream stream(s.connection, s.ssl);
        // The phone names no files for this request; should it, they stay inside the working folders.
        BackupLink link(stream, incomingRoot(root), [&job](const LinkProgress &p) { return tickJob(job, p); });
        plist_t request = plist_new_dict();
        plist_dict_set_item(request, "TargetIdentifier", plist_new_string(s.udid.c_str()));
        if (!newPassword.empty())
            plist_dict_set_item(request, "NewPassword", plist_new_string(newPassword.c_str()));
        if (!oldPassword.empty())
            plist_dict_set_item(request, "OldPassword", plist_new_string(oldPassword.c_str()));
        code = exchange(link, job, "ChangePassword", request, result);
        if (!job.left)
            link.sendDisconnect();
    }
    ::close(lock);
    return finish(code);
}

KELM_AMD_EXPORT int32_t kelm_backup_read_info(const char *folder, kelm_backup_info *info)
{
    if (!folder || !info)
        return kAMDInvalidArgumentError;
    return readBackupInfo(folder, *info);
}

KELM_AMD_EXPORT int32_t kelm_backup_check(const char *folder, char *problem, uint32_t problemSize)
{
    if (!folder)
        return kAMDInvalidArgumentError;
    std::string text;
    const int32_t r = checkBackup(folder, text);
    if (problem && problemSize > 0)
        std::snprintf(problem, problemSize, "%s", text.c_str());
    return r;
}

} // extern "C"
