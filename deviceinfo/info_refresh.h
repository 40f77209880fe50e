// The device-information refresh: read the 62 values into the DeviceInfoRecord, name the model and
// its colour from the compiled-in tables, show the rows and gauges, and keep the connection record.
#pragma once

#include "device/device_context.h"

// The whole refresh of `device`, read into gDeviceContext->info and kept as that device's record
// (present_devices.h); shown when it is the shown device (IsShownDevice). Runs on the device thread,
// after a session has started and when 按钮27 is clicked: called on the window thread, it queues the
// refresh to the device thread and returns at once, so a slow or silent device never holds the
// window. A click while another refresh runs is queued behind it and runs when it has finished.
//
// Without a running device thread the click refreshes on the window thread. Two refreshes never
// overlap: the device thread waits until such a refresh of the window thread has finished, and the
// window thread never waits for the device thread (which waits for the window thread at every
// control update): a click while another refresh runs is queued, and the refresh that is running runs
// the queued one on the window thread as soon as it has finished.
void RefreshDeviceInfo(uint32_t device);

// The device a click of 获取 reads: the selected device; with none selected (none attached) the
// newest arrival's handle, as the program has always read it.
uint32_t DeviceToRefreshOnClick();

// The reading pass alone: the 62 reads of `device` in table order into one reused slot (a key the
// device does not answer leaves its field empty or zero), and the marketing and colour names looked
// up. Does not take the refresh turn; the caller makes sure nothing else writes `record`.
void ReadDeviceInfo(uint32_t device, DeviceInfoRecord &record);
