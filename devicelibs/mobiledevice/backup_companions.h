// What other backup tools do on the phone around a backup or restore, beside mobilebackup2: the sync
// notifications and the AFC sync lock (so the phone and other programs know a sync runs, and a second
// one is refused while the lock is held), the phone's user apps for Info.plist, and the app list a
// restore hands the phone (/iTunesRestore/RestoreApplications.plist), which it reinstalls afterwards.
// The services are started in the device's open lockdown session, in the step that starts
// mobilebackup2; each connection is under a ServiceWatch (the receive limit, and the phone's
// departure) while it is spoken to.
#pragma once

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/notification_proxy.h>
#include <plist/plist.h>

#include "device_registry.h"
#include "service_connection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace amd::backup {

// The services a job starts with mobilebackup2; one that did not start stays null (the job then goes
// on without it, as other tools do).
struct CompanionServices {
    lockdownd_service_descriptor_t afc = nullptr;
    lockdownd_service_descriptor_t notifications = nullptr;
    lockdownd_service_descriptor_t apps = nullptr;
    CompanionServices() = default;
    CompanionServices(const CompanionServices &) = delete;
    CompanionServices &operator=(const CompanionServices &) = delete;
    ~CompanionServices();
    // Starts them on a lockdown client that has a session; apps only when wantApps. Descriptors of an
    // earlier start are freed first (a step may run twice). LOCKDOWN_E_SUCCESS, or the first failure
    // that is a transport error (the connection broke: the caller's step must say so); a service the
    // phone refused is only left out.
    lockdownd_error_t start(lockdownd_client_t client, bool wantApps);
};

// syncWillStart, the lock file /com.apple.itunes.lock_sync opened and locked, syncDidStart; at the end
// (finish, or the destructor, whatever became of the job) the lock released and syncDidFinish.
class SyncSession {
public:
    SyncSession(std::shared_ptr<Device> device, idevice_t idevice, const CompanionServices &services);
    ~SyncSession();
    SyncSession(const SyncSession &) = delete;
    SyncSession &operator=(const SyncSession &) = delete;

    // Takes the lock. While another holds it, tries again every 200 ms for up to 10 s
    // (KELM_BACKUP_LOCK_WAIT_MS shortens that), asking keepWaiting before each try. 0 (also without an
    // AFC service: the job goes on without the lock), kAMDBusyError when the lock stayed with another,
    // kAMDUndefinedError when keepWaiting said stop, kAMDInvalidResponseError when the phone refused
    // the lock otherwise.
    int32_t begin(const std::function<bool()> &keepWaiting);
    void finish();
    // The AFC connection of the session (null without one) and its watch (for an exchange on it).
    afc_client_t afc() const { return afc_; }
    ServiceWatch *afcWatch() { return afcWatch_ ? &*afcWatch_ : nullptr; }

private:
    void post(const char *name);
    np_client_t notifications_ = nullptr;
    afc_client_t afc_ = nullptr;
    std::optional<ServiceWatch> notificationsWatch_;
    std::optional<ServiceWatch> afcWatch_;
    uint64_t lockFile_ = 0;
    bool locked_ = false;
    bool announced_ = false;
};

// The phone's user apps as Info.plist holds them: "Installed Applications" (their bundle ids) and
// "Applications" (per bundle id the ApplicationSINF and iTunesMetadata of each app that has both).
// Sets both on info (empty when the phone did not list its apps).
void addInstalledApps(std::shared_ptr<Device> device, idevice_t idevice, const CompanionServices &services,
                      plist_t info);

// Hands the phone (through the session's AFC connection) the "Applications" of a backup's Info.plist as /iTunesRestore/RestoreApplications.plist
// (XML). 0, also when the backup has none or there is no AFC connection (nothing is written);
// kAMDWriteError when the phone refused the folder or the file.
int32_t writeRestoreApplications(SyncSession &sync, plist_t infoPlist);

} // namespace amd::backup
