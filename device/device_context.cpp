// Lifetime of the global device record.
#include "device/device_context.h"

#include "platform/ui/program_lock.h"

#include <mutex>

DeviceContext *gDeviceContext = nullptr;

namespace {

// Never destroyed: the device thread may publish while the process exits.
struct PublishedRecord {
    platform::ui::ProgramMutex mutex;
    DeviceInfoRecord record;
};

PublishedRecord &PublishedStore()
{
    static auto *store = new PublishedRecord;
    return *store;
}

} // namespace

DeviceInfoRecord ReadPublishedDeviceInfo()
{
    PublishedRecord &store = PublishedStore();
    std::lock_guard lock(store.mutex);
    return store.record;
}

std::string ReadModelName()
{
    PublishedRecord &store = PublishedStore();
    std::lock_guard lock(store.mutex);
    return store.record.MarketingName;
}

void PublishDeviceInfo(const DeviceInfoRecord &record)
{
    PublishedRecord &store = PublishedStore();
    std::lock_guard lock(store.mutex);
    store.record = record;
}

void CreateDeviceContext()
{
    if (gDeviceContext)
        return;
    gDeviceContext = new DeviceContext;
    gDeviceContext->info = new DeviceInfoRecord;
}

void ReleaseDeviceContext()
{
    if (!gDeviceContext)
        return;
    delete gDeviceContext->info;
    gDeviceContext->info = nullptr;
    delete gDeviceContext;
    gDeviceContext = nullptr;
}
