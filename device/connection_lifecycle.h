// What the program does when the device library reports that a device arrived or left: on arrival,
// connect, make sure of the pairing, start a session and read the device; on departure, say so and
// empty the device list when it showed that device. Each device is kept in the present devices
// (present_devices.h), and the newest arrival becomes the selected one.
#pragma once

#include <cstdint>

struct DeviceNotificationRecord;

// Handles one notification. Runs on the device thread, inside the library's run loop, one
// notification at a time; logs every step. Message 1 arrival, 2 departure, 3 paired (goes on with
// an arrival that waits for the user to trust this computer, trust_wait.h), anything else: nothing.
void OnDeviceNotification(const DeviceNotificationRecord *record);

// What runs once a session with `device` has started (the device-information refresh of that
// device); set at start-up before the device thread starts. Without one, nothing more happens after
// "创建连接成功".
void SetSessionStartedHandler(void (*handler)(uint32_t device));
// Further work once a session with `device` has started, after that handler, on the device thread
// (e.g. removing what an interrupted job of the program left on the phone). Up to four, added at
// start-up; each should cost nothing for a phone it has nothing to do for.
void AddSessionStartedListener(void (*listener)(uint32_t device));

// What runs on the window thread when the selection moves away from a device the window showed
// without the user choosing: a new arrival takes the place of another attached device (withRows:
// the list is emptied for it), or the shown device left and another present device is selected in
// its place (the list stays empty, as after every departure of the shown device). It shows that
// device's last reading; set at start-up.
void SetSelectionMovedHandler(void (*handler)(uint32_t device, bool withRows));

// True while the device of `handle` is attached: from the arrival of that handle until its departure
// (whatever the connection steps gave). False for 0 and for handles never seen. The commands ask it
// so that no library call is made with the handle of a device that has gone. Any thread.
bool IsDeviceConnected(uint32_t handle);
