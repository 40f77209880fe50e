// Lifetime of the global device record.
#include "device/device_context.h"

#include <mutex>

DeviceContext *gDeviceContext = nullptr;

namespace {

// Never destroyed: the device thread may publish while the process exits.
struct ModelNameCopy {
    std::mutex mutex;
    std::string name;
};

ModelNameCopy &ModelNameStore()
{
    static auto *store = new ModelNameCopy;
    return *store;
}

} // namespace

std::string ReadModelName()
{
    ModelNameCopy &store = ModelNameStore();
    std::lock_guard lock(store.mutex);
    return store.name;
}

void PublishModelName(const std::string &name)
{
    ModelNameCopy &store = ModelNameStore();
    std::lock_guard lock(store.mutex);
    store.name = name;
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
