// The device thread: subscribes to device notifications through callback thunks and then lives in the
// device library's run loop, where every arrival and departure is handled.
#pragma once

#include <cstdint>

// The thread's routine; its parameter is not read.
void DeviceThreadMain(void *parameter);

// The log line when the system cannot create the thread.
inline constexpr char DeviceThreadNotCreatedLogLine[] = "创建设备线程失败,请重新打开软件";

// Starts the device thread, detached: it is never joined and ends with the process. When the thread
// cannot be created, logs DeviceThreadNotCreatedLogLine and returns; the program goes on without it.
void StartDeviceThread();

// Test seam: while set, StartDeviceThread calls this instead of starting the thread.
void SetDeviceThreadStarter(void (*starter)());
