// Ending the devices' sessions when the main window closes. The calls can wait for a device (a
// silent phone answers a StopSession only when the receive limit cuts it off), so they run on a
// thread of their own and the window closes at once; the end of the program waits for them, with a
// limit, while the window thread keeps handling their log lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

// Starts, on a new thread, for each handle in turn: AMDeviceStopSession, logged with the source
// "AMDeviceStopSession" as "关闭会话结果>>" and the result's name, then AMDeviceDisconnect, logged
// with the source "AMDeviceDisconnect" as "关闭连接结果>>" and the result's name. Returns at once.
// When no thread can be made, the calls run here. Window thread.
void BeginClosingDevices(const std::vector<uint32_t> &handles);

// Waits until every close begun has ended, handling window events meanwhile (the log lines wait for
// the window thread). False when one is still waiting for its device at `deadline`; it is then left
// running. Window thread.
bool WaitForDevicesClosed(std::chrono::steady_clock::time_point deadline);
