// The device thread: subscribes to device notifications through callback thunks and then lives in the
// device library's run loop, where every arrival and departure is handled.
#pragma once

#include <chrono>
#include <cstdint>

// The thread's routine; its parameter is not read.
void DeviceThreadMain(void *parameter);

// The log line when the system cannot create the thread.
inline constexpr char DeviceThreadNotCreatedLogLine[] = "创建设备线程失败,请重新打开软件";

// Starts the device thread (once: a second call while it runs does nothing). When the thread cannot
// be created, logs DeviceThreadNotCreatedLogLine and returns; the program goes on without it. Window
// thread.
void StartDeviceThread();

// Stops the device thread before the program ends: its run loop is told to return (a device
// notification being handled is finished first) and the thread is waited for, up to `limit`, while
// the window thread keeps handling the device thread's control updates. True when the thread has
// ended and been joined (or none was started): nothing of the program is in use by it any more. False
// when it is still inside a device call after `limit`; it is then left running and must find
// everything it uses intact until the process ends. Window thread.
bool StopDeviceThread(std::chrono::milliseconds limit);

// Queues function(context) to run on the device thread, inside its run loop, after the notification or
// queued function it is handling now (queued functions run in posting order). This is how the window
// thread hands over work that talks to a device (a clicked refresh) without waiting for it. False,
// with nothing queued, when the device thread is not running its loop (never started, its set-up
// failed, or it has been stopped): the caller then decides what to do with the work. Any thread.
bool RunOnDeviceThread(void (*function)(void *context), void *context);

// Test seam: while set, StartDeviceThread calls this instead of starting the thread.
void SetDeviceThreadStarter(void (*starter)());
