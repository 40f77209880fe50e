// The present devices and the selected one (present_devices.h).
#include "device/present_devices.h"

#include "platform/ui/program_lock.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace {

struct Store {
    platform::ui::ProgramMutex mutex;
    std::vector<PresentDevice> devices; // arrival order
    uint32_t selected = 0;
    // The name and model of each UDID as last read: a departure's line names a device that has left.
    std::map<std::string, std::pair<std::string, std::string>> namesByUdid;
};

// Never destroyed: the device thread may change it while the process exits.
Store &TheStore()
{
    static auto *store = new Store;
    return *store;
}

std::atomic<void (*)()> gChangedHandler{nullptr};

void Changed()
{
    if (auto handler = gChangedHandler.load())
        handler();
}

std::vector<PresentDevice>::iterator Find(Store &store, uint32_t handle)
{
    return std::find_if(store.devices.begin(), store.devices.end(),
                        [&](const PresentDevice &d) { return d.handle == handle; });
}

std::string ModelOf(const DeviceInfoRecord &record)
{
    return record.MarketingName.empty() ? record.ProductType : record.MarketingName;
}

} // namespace

SelectedDevice SelectedDeviceForWindow()
{
    Store &store = TheStore();
    std::lock_guard lock(store.mutex);
    const auto at = Find(store, store.selected);
    if (at == store.devices.end())
        return {};
    return {at->handle, at->udid};
}

uint32_t SelectedDeviceHandle()
{
    Store &store = TheStore();
    std::lock_guard lock(store.mutex);
    return store.selected;
}

std::vector<PresentDevice> PresentDevices()
{
    Store &store = TheStore();
    std::lock_guard lock(store.mutex);
    return store.devices;
}

std::optional<PresentDevice> FindPresentDevice(uint32_t handle)
{
    Store &store = TheStore();
    std::lock_guard lock(store.mutex);
    const auto at = Find(store, handle);
    if (at == store.devices.end())
        return std::nullopt;
    return *at;
}

void AddPresentDevice(uint32_t handle, const std::string &udid)
{
    {
        Store &store = TheStore();
        std::lock_guard lock(store.mutex);
        if (Find(store, handle) != store.devices.end())
            return;
        PresentDevice device;
        device.handle = handle;
        device.udid = udid;
        store.devices.push_back(std::move(device));
    }
    Changed();
}

void RemovePresentDevice(uint32_t handle)
{
    {
        Store &store = TheStore();
        std::lock_guard lock(store.mutex);
        const auto at = Find(store, handle);
        if (at == store.devices.end())
            return;
        store.devices.erase(at);
    }
    Changed();
}

bool SelectPresentDevice(uint32_t handle)
{
    {
        Store &store = TheStore();
        std::lock_guard lock(store.mutex);
        if (Find(store, handle) == store.devices.end())
            return false;
        if (store.selected == handle)
            return true;
        store.selected = handle;
    }
    Changed();
    return true;
}

uint32_t MoveSelectionFromDeparted()
{
    uint32_t selected = 0;
    {
        Store &store = TheStore();
        std::lock_guard lock(store.mutex);
        if (store.selected == 0 || Find(store, store.selected) != store.devices.end())
            return store.selected;
        store.selected = store.devices.empty() ? 0 : store.devices.back().handle;
        selected = store.selected;
    }
    Changed();
    return selected;
}

void StorePresentDeviceRecord(uint32_t handle, const DeviceInfoRecord &record)
{
    {
        Store &store = TheStore();
        std::lock_guard lock(store.mutex);
        const auto at = Find(store, handle);
        if (at == store.devices.end())
            return;
        at->record = record;
        at->read = true;
        if (!at->udid.empty())
            store.namesByUdid[at->udid] = {record.DeviceName, record.ProductType};
    }
    Changed();
}

void SetPresentDeviceWaitingForTrust(uint32_t handle, bool waiting)
{
    {
        Store &store = TheStore();
        std::lock_guard lock(store.mutex);
        const auto at = Find(store, handle);
        if (at == store.devices.end() || at->waitingForTrust == waiting)
            return;
        at->waitingForTrust = waiting;
    }
    Changed();
}

std::string UdidTail(const std::string &udid) { return udid.size() <= 4 ? udid : udid.substr(udid.size() - 4); }

std::string DeviceDisplayName(uint32_t handle)
{
    Store &store = TheStore();
    std::lock_guard lock(store.mutex);
    std::string udid;
    if (const auto at = Find(store, handle); at != store.devices.end())
        udid = at->udid;
    else
        return {};
    if (const auto known = store.namesByUdid.find(udid); known != store.namesByUdid.end()) {
        if (!known->second.first.empty())
            return known->second.first;
        if (!known->second.second.empty())
            return known->second.second;
    }
    return UdidTail(udid);
}

std::string DeviceSelectorText(const PresentDevice &device)
{
    std::string text;
    const auto add = [&](const std::string &part) {
        if (part.empty())
            return;
        if (!text.empty())
            text += " ";
        text += part;
    };
    add(device.record.DeviceName);
    add(ModelOf(device.record));
    add(UdidTail(device.udid));
    if (device.waitingForTrust)
        add("等待信任");
    return text;
}

void SetPresentDevicesChangedHandler(void (*handler)()) { gChangedHandler.store(handler); }

void ResetPresentDevices()
{
    {
        Store &store = TheStore();
        std::lock_guard lock(store.mutex);
        store.devices.clear();
        store.selected = 0;
        store.namesByUdid.clear();
    }
    Changed();
}
