// The device selector of the device page: a drop-down list on the row of 设备信息 / 清空 / 获取 naming
// every present device (name, model, last four characters of the UDID), the newest arrival chosen.
// Choosing a device shows its last reading (rows, captions, gauges, identifier boxes, battery page
// and chart) without reading it again; the commands, 获取, the report and the windows of the device
// page then act on it.
#pragma once

#include <cstdint>

struct MainWindow;

// Hooks the selector to the present devices and to the user's choice. Once, while the main window is
// created, before the device thread starts. Window thread.
void AttachDeviceSelector(MainWindow &window);

// Shows the last reading kept for `device` on the device page: with `withRows` the list is emptied
// and filled with its 26 rows (without, it is left as it is); a device not read yet shows the empty
// page (captions 无数据, empty gauges and boxes, battery 未读取). Window thread.
void ShowDeviceState(uint32_t device, bool withRows);
