// The devices attached now, each with its own state, and the one the window shows (the selected
// device). Several phones may be plugged at once: each keeps its handle, UDID, the last record read
// from it and whether it waits for the user to trust this computer, so that the window can switch
// between them without reading again, and so that commands and the windows of the device page act on
// the device the user chose, never on whichever arrived last.
//
// Every function may be called from any thread; the state is kept under a lock of its own that is
// never held while calling out (no device call, no window update runs under it).
#pragma once

#include "device/device_context.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One present device, as a copy.
struct PresentDevice {
    uint32_t handle = 0;
    std::string udid;            // from the device library at arrival (ASCII); empty when it gave none
    bool read = false;           // a reading pass of this device has finished since it arrived
    DeviceInfoRecord record;     // the last such pass; all empty before
    bool waitingForTrust = false; // its arrival waits for the user's answer on the phone
};

// The device the window shows and the commands act on: its handle and UDID. This is what a window
// opened for a device (apps, photos and files, backup) asks for when it opens, and keeps: it stays
// bound to that handle, whatever is selected later, and its calls on the handle fail cleanly once
// the device has left. handle 0 and an empty udid when no device is selected (none attached).
struct SelectedDevice {
    uint32_t handle = 0;
    std::string udid;
};
SelectedDevice SelectedDeviceForWindow();

// The selected device's handle, 0 when none is. It may name a device that has just left, until the
// departure has reached the window thread (IsDeviceConnected tells). Any thread.
uint32_t SelectedDeviceHandle();

// Every present device, oldest arrival first.
std::vector<PresentDevice> PresentDevices();
// One present device by handle; empty when it is not attached.
std::optional<PresentDevice> FindPresentDevice(uint32_t handle);

// The device library reported handle's arrival: it is added (kept when it is there already). The
// selection does not change here: the arrival selects it on the window thread (SelectPresentDevice).
// Device thread.
void AddPresentDevice(uint32_t handle, const std::string &udid);
// The device left: it is removed (the selection may still name it until MoveSelectionFromDeparted).
// Window thread, like the selection.
void RemovePresentDevice(uint32_t handle);
// Makes handle the selected device; false (nothing changes) when it is not attached. The selection
// changes only on the window thread, so that a handler there (a command, the selector, a window
// opening) and the selector on screen always agree on the device. Window thread.
bool SelectPresentDevice(uint32_t handle);
// When the selected device has left: selects the most recent remaining arrival (none when none is
// left). Returns the selected handle afterwards (0: none). Window thread.
uint32_t MoveSelectionFromDeparted();

// A reading pass of handle finished with `record`. Nothing happens when it has left meanwhile.
void StorePresentDeviceRecord(uint32_t handle, const DeviceInfoRecord &record);
// handle's arrival starts or ends waiting for the user to trust this computer.
void SetPresentDeviceWaitingForTrust(uint32_t handle, bool waiting);

// What the log lines and the selector call a device: its DeviceName, else its ProductType, else the
// last four characters of its UDID, from the last record read of that UDID during this run (also of
// a device that has left since). GB18030, as device texts are kept.
std::string DeviceDisplayName(uint32_t handle);
// The last four characters of a UDID (all of it when shorter).
std::string UdidTail(const std::string &udid);
// The selector's line for a device: name, model (marketing name, else product type), last four of
// the UDID, and "等待信任" while it waits for trust; the parts that are known, separated by blanks.
std::string DeviceSelectorText(const PresentDevice &device);

// What runs (on the thread that changed it) after the present devices or the selection changed:
// set once at start-up (the device page's selector). Without one, nothing runs.
void SetPresentDevicesChangedHandler(void (*handler)());

// Forgets every device (tests).
void ResetPresentDevices();
