// Building and writing the device report.
#include "commands/device_report.h"

#include "window/log_pane.h"
#include "window/main_window.h"
#include "commands/device_commands.h"
#include "device/connection_lifecycle.h"
#include "device/present_devices.h"
#include "deviceinfo/battery_health.h"
#include "deviceinfo/battery_history.h"
#include "deviceinfo/info_display.h"
#include "platform/datetime/clock.h"
#include "platform/shell/folders.h"
#include "platform/shell/open.h"

#include <cstdio>

namespace {

std::string OrNotRead(const std::string &text) { return text.empty() ? std::string(kNotReadText) : text; }

// "电池健康度:87%" -> {"电池健康度", "87%"}: the page's texts, split at their first colon.
platform::ui::ReportLine SplitLine(const std::string &text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return {text, ""};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

std::string TimeText(const platform::datetime::LocalTime &t, const char *format)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buffer;
}

} // namespace

std::string MaskIdentifier(const std::string &text, bool full)
{
    if (full || text.empty())
        return text;
    if (text.size() <= 6)
        return std::string(text.size(), '*');
    return text.substr(0, 4) + std::string(text.size() - 6, '*') + text.substr(text.size() - 2);
}

platform::ui::PdfReport BuildDeviceReport(const DeviceInfoRecord &record, const BatteryHealthRecord &battery,
                                          const platform::ui::ChartData &chart, bool fullIdentifiers,
                                          const std::string &createdAt)
{
    platform::ui::PdfReport report;
    report.title = "Kelm助手 设备报告";
    report.subtitle = "生成时间:" + createdAt +
                      (fullIdentifiers ? std::string() : std::string("    序列号、IMEI与UDID仅显示首4位和末2位"));

    std::string model = record.MarketingName;
    if (!record.ProductType.empty())
        model += model.empty() ? record.ProductType : "(" + record.ProductType + ")";
    std::string storage;
    if (record.TotalDiskCapacity > 0)
        storage = WholeGigabyteText(ComputeStorageFigures(record).totalGB) + "G";
    std::string system = record.ProductVersion;
    if (!system.empty() && !record.BuildVersion.empty())
        system += "(" + record.BuildVersion + ")";
    std::string activation;
    if (!record.ActivationState.empty())
        activation = (record.ActivationState == "Activated" ? std::string("已激活") : std::string("未激活")) + "(" +
                     record.ActivationState + ")";
    report.sections.push_back({"设备信息",
                               {{"型号", OrNotRead(model)},
                                {"颜色", OrNotRead(record.ColorName)},
                                {"存储容量", OrNotRead(storage)},
                                {"系统版本", OrNotRead(system)},
                                {"激活状态", OrNotRead(activation)}},
                               false});

    const BatteryHealthTexts texts = ComputeBatteryHealthTexts(battery);
    report.sections.push_back({"电池",
                               {SplitLine(texts.health), SplitLine(texts.cycles), SplitLine(texts.design),
                                SplitLine(texts.actual), SplitLine(texts.temperature), SplitLine(texts.voltage)},
                               true});
    report.chart = chart;

    std::vector<platform::ui::ReportLine> identifiers = {
        {"序列号", OrNotRead(MaskIdentifier(record.SerialNumber, fullIdentifiers))},
        {"IMEI", OrNotRead(MaskIdentifier(record.InternationalMobileEquipmentIdentity, fullIdentifiers))}};
    if (!record.InternationalMobileEquipmentIdentity2.empty())
        identifiers.push_back({"IMEI2", MaskIdentifier(record.InternationalMobileEquipmentIdentity2, fullIdentifiers)});
    identifiers.push_back({"UDID", OrNotRead(MaskIdentifier(record.UniqueDeviceID, fullIdentifiers))});
    identifiers.push_back({"Wi-Fi地址", OrNotRead(record.WiFiAddress)});
    identifiers.push_back({"蓝牙地址", OrNotRead(record.BluetoothAddress)});
    report.sections.push_back({"标识", identifiers, false});
    return report;
}

void ExportDeviceReport(MainWindow &window)
{
    // The device the window shows, whose record and battery reading the report is made of.
    const uint32_t handle = SelectedDeviceHandle();
    if (handle == 0 || !IsDeviceConnected(handle) || !gDeviceContext || !gDeviceContext->info) {
        AppendLog(LogSourceTag, NoDeviceLogLine);
        return;
    }
    // The device thread may be writing the record itself: the report is made from the last finished read.
    const DeviceInfoRecord record = ReadPublishedDeviceInfo();
    const platform::datetime::LocalTime now = platform::datetime::now();
    const platform::ui::PdfReport report =
        BuildDeviceReport(record, LastBatteryHealth(), BatteryHistoryChart(BatteryHistoryOf(record.UniqueDeviceID)),
                          window.选择框_显示完整序列号.isTicked(),
                          TimeText(now, "%d年%d月%d日 %02d:%02d:%02d"));
    const std::string path =
        platform::shell::documentsFolder() + "Kelm助手_设备报告_" + TimeText(now, "%04d%02d%02d_%02d%02d%02d") + ".pdf";
    std::string error;
    if (!platform::ui::writePdfReport(path, report, error)) {
        AppendLog(LogSourceTag, "设备报告导出失败>>" + error);
        return;
    }
    AppendLog(LogSourceTag, "设备报告已导出:" + path);
    platform::shell::openWithDesktop(path);
}
