// The device report: a PDF in the documents folder with what the program knows of the attached
// device (model, colour, storage, system, activation, battery health with its history chart,
// identifiers), opened with the desktop's viewer.
#pragma once

#include "device/device_context.h"
#include "platform/ui/pdf_report.h"

#include <string>

struct MainWindow;
struct BatteryHealthRecord;

// `text` with all but its first 4 and last 2 characters replaced by '*' (a text of 6 characters or
// fewer is replaced whole), unless `full`. An empty text stays empty.
std::string MaskIdentifier(const std::string &text, bool full);

// The report's contents for `record` and `battery`; identifiers masked unless `fullIdentifiers`.
// `createdAt` is the subtitle's time text. Pure.
platform::ui::PdfReport BuildDeviceReport(const DeviceInfoRecord &record, const BatteryHealthRecord &battery,
                                          const platform::ui::ChartData &chart, bool fullIdentifiers,
                                          const std::string &createdAt);

// The click of 按钮_导出设备报告: with no attached device logs the no-device line and does nothing
// else; otherwise writes the report (masking per 选择框_显示完整序列号), logs where, and opens it.
// Window thread.
void ExportDeviceReport(MainWindow &window);
