// Forwarders to the device library's backup exports (backup_functions.h).
#include "device/backup_functions.h"

#include "device/library_binding.h"
#include "device/result_codes.h"

namespace MobileDevice {
namespace {
constexpr DeviceLibrary kMD = DeviceLibrary::MobileDevice;
}

int32_t kelm_device_backup(uint32_t device, const char *root, uint32_t flags, BackupProgressFunction progress,
                           void *context, BackupResult *result)
{
    static BoundFunction<int32_t(uint32_t, const char *, uint32_t, BackupProgressFunction, void *, BackupResult *)> f(
        kMD, "kelm_device_backup");
    return f.call(kAMDUndefinedError, device, root, flags, progress, context, result);
}

int32_t kelm_device_restore(uint32_t device, const char *root, const char *sourceUdid, const char *password,
                            uint32_t flags, BackupProgressFunction progress, void *context, BackupResult *result)
{
    static BoundFunction<int32_t(uint32_t, const char *, const char *, const char *, uint32_t, BackupProgressFunction,
                                 void *, BackupResult *)>
        f(kMD, "kelm_device_restore");
    return f.call(kAMDUndefinedError, device, root, sourceUdid, password, flags, progress, context, result);
}

int32_t kelm_backup_change_password(uint32_t device, const char *root, const char *oldPassword,
                                    const char *newPassword, BackupProgressFunction progress, void *context,
                                    BackupResult *result)
{
    static BoundFunction<int32_t(uint32_t, const char *, const char *, const char *, BackupProgressFunction, void *,
                                 BackupResult *)>
        f(kMD, "kelm_backup_change_password");
    return f.call(kAMDUndefinedError, device, root, oldPassword, newPassword, progress, context, result);
}

int32_t kelm_backup_read_info(const char *folder, BackupInfo *info)
{
    static BoundFunction<int32_t(const char *, BackupInfo *)> f(kMD, "kelm_backup_read_info");
    return f.call(kAMDUndefinedError, folder, info);
}

int32_t kelm_backup_check(const char *folder, char *problem, uint32_t problemSize)
{
    static BoundFunction<int32_t(const char *, char *, uint32_t)> f(kMD, "kelm_backup_check");
    return f.call(kAMDUndefinedError, folder, problem, problemSize);
}

} // namespace MobileDevice
