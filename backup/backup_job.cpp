// Backup and restore jobs (backup_job.h).
#include "backup/backup_job.h"

#include <atomic>
#include <set>
#include <string.h>
#include <thread>

namespace {

std::mutex gRunningMutex;
std::set<std::string> gRunning;
std::atomic<void (*)()> gEndedHandler{nullptr};

int32_t onProgress(const BackupProgress *p, void *context)
{
    auto *job = static_cast<BackupJobState *>(context);
    {
        std::lock_guard lock(job->mutex);
        job->progress = *p;
        // The rate counts from the first bytes, not from the passcode wait before them.
        const auto now = std::chrono::steady_clock::now();
        if (p->bytes == 0 || p->stage != kBackupStageTransfer)
            job->started = now;
        const double seconds = std::chrono::duration<double>(now - job->started).count();
        job->megabytesPerSecond = seconds > 0.2 ? static_cast<double>(p->bytes) / 1048576.0 / seconds : 0;
    }
    return job->cancel ? 1 : 0;
}

bool claim(const std::string &udid)
{
    std::lock_guard lock(gRunningMutex);
    return gRunning.insert(udid).second;
}

template <class Work>
std::shared_ptr<BackupJobState> start(BackupJobState::Kind kind, const std::string &udid, Work work)
{
    if (!claim(udid))
        return nullptr;
    auto job = std::make_shared<BackupJobState>();
    job->kind = kind;
    job->udid = udid;
    std::thread([job, work]() mutable {
        BackupResult result{};
        const int32_t code = work(job.get(), result);
        {
            std::lock_guard lock(job->mutex);
            job->code = code;
            job->result = result;
        }
        {
            std::lock_guard lock(gRunningMutex);
            gRunning.erase(job->udid);
        }
        job->done = true;
        if (auto ended = gEndedHandler.load())
            ended();
    }).detach();
    return job;
}

} // namespace

std::shared_ptr<BackupJobState> StartBackupJob(uint32_t handle, const std::string &udid, const std::string &root,
                                               bool full)
{
    return start(BackupJobState::Kind::Backup, udid, [handle, root, full](BackupJobState *job, BackupResult &result) {
        return MobileDevice::kelm_device_backup(handle, root.c_str(), full ? kBackupFull : 0, &onProgress, job, &result);
    });
}

std::shared_ptr<BackupJobState> StartRestoreJob(uint32_t handle, const std::string &udid, const std::string &root,
                                                const std::string &sourceUdid, std::string password)
{
    return start(BackupJobState::Kind::Restore, udid,
                 [handle, root, sourceUdid, password = std::move(password)](BackupJobState *job,
                                                                          BackupResult &result) mutable {
                     const int32_t code = MobileDevice::kelm_device_restore(
                         handle, root.c_str(), sourceUdid.c_str(), password.empty() ? nullptr : password.c_str(), 0,
                         &onProgress, job, &result);
                     if (!password.empty())
                         explicit_bzero(password.data(), password.size());
                     password.clear();
                     return code;
                 });
}

std::shared_ptr<BackupJobState> StartEncryptionJob(uint32_t handle, const std::string &udid, const std::string &root,
                                                   bool on, std::string password)
{
    return start(on ? BackupJobState::Kind::EncryptionOn : BackupJobState::Kind::EncryptionOff, udid,
                 [handle, root, on, password = std::move(password)](BackupJobState *job, BackupResult &result) mutable {
                     const int32_t code = MobileDevice::kelm_backup_change_password(
                         handle, root.c_str(), on ? nullptr : password.c_str(), on ? password.c_str() : nullptr,
                         &onProgress, job, &result);
                     if (!password.empty())
                         explicit_bzero(password.data(), password.size());
                     password.clear();
                     return code;
                 });
}

void SetBackupJobEndedHandler(void (*handler)()) { gEndedHandler = handler; }

bool BackupJobRunning(const std::string &udid)
{
    std::lock_guard lock(gRunningMutex);
    return gRunning.count(udid) != 0;
}
