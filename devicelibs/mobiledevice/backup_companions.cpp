// The sync lock and notifications, the app list of Info.plist and RestoreApplications.plist
// (backup_companions.h).
#include "backup_companions.h"

#include "amd_result_codes.h"
#include "connection_socket.h"
#include "mobiledevice.h"

#include <libimobiledevice/installation_proxy.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace amd::backup {
namespace {

constexpr char kLabel[] = "KelmTools";
constexpr char kLockFile[] = "/com.apple.itunes.lock_sync";
constexpr int kLockRetryMs = 200;
constexpr int kLockWaitMs = 10000;

int lockWaitMs()
{
    const char *v = std::getenv("KELM_BACKUP_LOCK_WAIT_MS");
    const int ms = v ? std::atoi(v) : 0;
    return ms > 0 ? ms : kLockWaitMs;
}

void freeDescriptor(lockdownd_service_descriptor_t &d)
{
    if (d)
        lockdownd_service_descriptor_free(d);
    d = nullptr;
}

} // namespace

CompanionServices::~CompanionServices()
{
    freeDescriptor(afc);
    freeDescriptor(notifications);
    freeDescriptor(apps);
}

lockdownd_error_t CompanionServices::start(lockdownd_client_t client, bool wantApps)
{
    freeDescriptor(afc);
    freeDescriptor(notifications);
    freeDescriptor(apps);
    const std::pair<const char *, lockdownd_service_descriptor_t *> services[] = {
        {"com.apple.afc", &afc},
        {"com.apple.mobile.notification_proxy", &notifications},
        {wantApps ? "com.apple.mobile.installation_proxy" : nullptr, &apps},
    };
    for (const auto &[name, descriptor] : services) {
        if (!name)
            continue;
        const lockdownd_error_t e = lockdownd_start_service(client, name, descriptor);
        if (e == LOCKDOWN_E_SUCCESS)
            continue;
        freeDescriptor(*descriptor);
        if (isTransportError(e))
            return e;
    }
    return LOCKDOWN_E_SUCCESS;
}

SyncSession::SyncSession(std::shared_ptr<Device> device, idevice_t idevice, const CompanionServices &services)
{
    if (services.notifications && np_client_new(idevice, services.notifications, &notifications_) == NP_E_SUCCESS) {
        notificationsWatch_.emplace(device, connectionOfService(notifications_), ServiceScope::Job);
    } else {
        notifications_ = nullptr;
    }
    if (services.afc && afc_client_new(idevice, services.afc, &afc_) == AFC_E_SUCCESS) {
        afcWatch_.emplace(device, connectionOfService(afc_), ServiceScope::Job);
        if (!afcWatch_->watching()) {
            // Unwatched, a silent phone could hold the job: go on without the lock, as without AFC.
            afcWatch_.reset();
            afc_client_free(afc_);
            afc_ = nullptr;
        }
    } else {
        afc_ = nullptr;
    }
}

SyncSession::~SyncSession()
{
    finish();
    // The watches end before their clients are freed.
    afcWatch_.reset();
    notificationsWatch_.reset();
    if (afc_)
        afc_client_free(afc_);
    if (notifications_)
        np_client_free(notifications_);
}

void SyncSession::post(const char *name)
{
    if (notifications_ && notificationsWatch_->watching()) {
        ServiceWatch::Exchange exchange(*notificationsWatch_);
        np_post_notification(notifications_, name);
    }
}

int32_t SyncSession::begin(const std::function<bool()> &keepWaiting)
{
    post(NP_SYNC_WILL_START);
    announced_ = true;
    bool opened = false;
    if (afc_) {
        ServiceWatch::Exchange exchange(*afcWatch_);
        opened = afc_file_open(afc_, kLockFile, AFC_FOPEN_RW, &lockFile_) == AFC_E_SUCCESS && lockFile_ != 0;
    }
    if (!opened) {
        lockFile_ = 0;
        return afcWatch_ && afcWatch_->timedOut() ? kAMDTimeOutError
                                                  : kAMDSuccess; // no lock file: the job goes on, as other tools do
    }
    post(NP_SYNC_LOCK_REQUEST);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockWaitMs());
    for (;;) {
        afc_error_t e = AFC_E_UNKNOWN_ERROR;
        {
            ServiceWatch::Exchange exchange(*afcWatch_);
            e = afc_file_lock(afc_, lockFile_, AFC_LOCK_EX);
        }
        if (afcWatch_->timedOut())
            return kAMDTimeOutError;
        if (e == AFC_E_SUCCESS) {
            locked_ = true;
            post(NP_SYNC_DID_START);
            return kAMDSuccess;
        }
        if (e != AFC_E_OP_WOULD_BLOCK)
            return kAMDInvalidResponseError;
        // Another program syncs with the phone (or backs it up): its lock is released when it ends.
        if (std::chrono::steady_clock::now() >= giveUp)
            return kAMDBusyError;
        if (!keepWaiting())
            return kAMDUndefinedError;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
    }
}

void SyncSession::finish()
{
    if (afc_ && lockFile_ != 0) {
        ServiceWatch::Exchange exchange(*afcWatch_);
        if (locked_)
            afc_file_lock(afc_, lockFile_, AFC_LOCK_UN);
        afc_file_close(afc_, lockFile_);
    }
    locked_ = false;
    lockFile_ = 0;
    if (announced_)
        post(NP_SYNC_DID_FINISH);
    announced_ = false;
}

void addInstalledApps(std::shared_ptr<Device> device, idevice_t idevice, const CompanionServices &services,
                      plist_t info)
{
    plist_t installed = plist_new_array();
    plist_t applications = plist_new_dict();
    instproxy_client_t apps = nullptr;
    if (services.apps && instproxy_client_new(idevice, services.apps, &apps) == INSTPROXY_E_SUCCESS) {
        plist_t options = instproxy_client_options_new();
        instproxy_client_options_add(options, "ApplicationType", "User", nullptr);
        instproxy_client_options_set_return_attributes(options, "CFBundleIdentifier", "ApplicationSINF",
                                                       "iTunesMetadata", nullptr);
        plist_t list = nullptr;
        {
            ServiceWatch watch(device, connectionOfService(apps), ServiceScope::Job);
            if (watch.watching()) {
                ServiceWatch::Exchange exchange(watch);
                instproxy_browse(apps, options, &list);
            }
        }
        instproxy_client_options_free(options);
        for (uint32_t i = 0; list && plist_get_node_type(list) == PLIST_ARRAY && i < plist_array_get_size(list); ++i) {
            plist_t app = plist_array_get_item(list, i);
            if (plist_get_node_type(app) != PLIST_DICT)
                continue;
            plist_t id = plist_dict_get_item(app, "CFBundleIdentifier");
            if (!id || plist_get_node_type(id) != PLIST_STRING)
                continue;
            plist_array_append_item(installed, plist_copy(id));
            plist_t sinf = plist_dict_get_item(app, "ApplicationSINF");
            plist_t metadata = plist_dict_get_item(app, "iTunesMetadata");
            if (!sinf || !metadata)
                continue;
            char *name = nullptr;
            plist_get_string_val(id, &name);
            if (name && *name) {
                plist_t entry = plist_new_dict();
                plist_dict_set_item(entry, "ApplicationSINF", plist_copy(sinf));
                plist_dict_set_item(entry, "iTunesMetadata", plist_copy(metadata));
                plist_dict_set_item(applications, name, entry);
            }
            free(name);
        }
        if (list)
            plist_free(list);
        instproxy_client_free(apps);
    }
    plist_dict_set_item(info, "Installed Applications", installed);
    plist_dict_set_item(info, "Applications", applications);
}

int32_t writeRestoreApplications(SyncSession &sync, plist_t infoPlist)
{
    afc_client_t afc = sync.afc();
    plist_t applications =
        infoPlist && plist_get_node_type(infoPlist) == PLIST_DICT ? plist_dict_get_item(infoPlist, "Applications") : nullptr;
    if (!applications || !afc)
        return kAMDSuccess;
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(applications, &xml, &length);
    if (!xml)
        return kAMDWriteError;
    int32_t code = kAMDWriteError;
    uint64_t file = 0;
    ServiceWatch::Exchange exchange(*sync.afcWatch());
    if (afc_make_directory(afc, "/iTunesRestore") == AFC_E_SUCCESS &&
        afc_file_open(afc, "/iTunesRestore/RestoreApplications.plist", AFC_FOPEN_WR, &file) == AFC_E_SUCCESS && file) {
        uint32_t written = 0;
        const bool whole = afc_file_write(afc, file, xml, length, &written) == AFC_E_SUCCESS && written == length;
        const bool closed = afc_file_close(afc, file) == AFC_E_SUCCESS;
        code = whole && closed ? kAMDSuccess : kAMDWriteError;
    }
    free(xml);
    return code;
}

} // namespace amd::backup
