// The connection record file and the device summary in it.
#include "deviceinfo/connection_record.h"

#include "window/settings.h"
#include "platform/ini/ini.h"
#include "platform/shell/folders.h"
#include "platform/text/text.h"
#include "platform/ui/program_lock.h"

#include <mutex>
#include <tuple>

namespace {

// A device text as one line of the file.
std::string OneLine(std::string text)
{
    // CR and LF never occur as the second byte of a double-byte GBK character.
    for (char &c : text) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return text;
}

} // namespace

std::string ConnectionRecordPath() { return platform::shell::favoritesFolder() + "Kelm助手_用户设备连接记录.ini"; }

std::string DateTimeText(const platform::datetime::LocalTime &t)
{
    std::string text = std::to_string(t.year) + "年" + std::to_string(t.month) + "月" + std::to_string(t.day) + "日";
    if (t.second != 0)
        text += std::to_string(t.hour) + "时" + std::to_string(t.minute) + "分" + std::to_string(t.second) + "秒";
    else if (t.minute != 0)
        text += std::to_string(t.hour) + "时" + std::to_string(t.minute) + "分";
    else if (t.hour != 0)
        text += std::to_string(t.hour) + "时";
    return text;
}

std::string ConnectionRecordSection(const platform::datetime::LocalTime &time, const DeviceInfoRecord &record)
{
    return DateTimeText(time) + "；" + OneLine(record.MarketingName) + "连接到此软件";
}

std::string DistinctConnectionRecordSection(const platform::datetime::LocalTime &time, const DeviceInfoRecord &record,
                                            const std::set<std::string> &taken)
{
    const std::string plain = ConnectionRecordSection(time, record);
    if (!taken.contains(plain))
        return plain;
    // The last four characters of the UDID tell two phones of one model apart; the same phone read
    // twice within the second gets a count after them.
    const std::string &udid = record.UniqueDeviceID;
    const std::string tail = OneLine(udid.size() <= 4 ? udid : udid.substr(udid.size() - 4));
    const std::string head = DateTimeText(time) + "；" + OneLine(record.MarketingName) + "(" + tail;
    std::string section = head + ")连接到此软件";
    for (int count = 2; taken.contains(section); ++count)
        section = head + "-" + std::to_string(count) + ")连接到此软件";
    return section;
}

std::string DeviceSummary(const DeviceInfoRecord &r)
{
    using platform::text::asciiUpper;
    return "\r\n设备名称:" + OneLine(r.DeviceName) +
           "\r\n设备类型:" + OneLine(r.MarketingName) +
           "\r\n固件版本:" + OneLine(r.ProductVersion) + "(" + OneLine(r.BuildVersion) +
           ")\r\n序列号:" + OneLine(r.SerialNumber) +
           "\r\nIMEI:" + OneLine(r.InternationalMobileEquipmentIdentity) +
           "\r\n连接时电量:" + std::to_string(r.BatteryCurrentCapacity) +
           "%\r\nWiFi/蓝牙地址:" + OneLine(asciiUpper(r.WiFiAddress)) + "/" + OneLine(asciiUpper(r.BluetoothAddress)) +
           "\r\n密码保护开关：" + (r.PasswordProtected ? "密码开启!" : "密码关闭!") +
           "\r\nDone!   -Kelm助手";
}

void WriteConnectionRecord(const DeviceInfoRecord &record)
{
    if (SaveRecordsSwitch.load() != 0)
        return;
    // The sections written within the current second: a second read in it (another phone of the same
    // model, or the same phone again) must not overwrite the first one's record. Never destroyed: the
    // device thread may still write a record while the process exits.
    struct Written {
        platform::ui::ProgramMutex mutex;
        platform::datetime::LocalTime second{};
        std::set<std::string> taken;
    };
    static auto *const written = new Written;
    std::lock_guard lock(written->mutex);
    const platform::datetime::LocalTime now = platform::datetime::now();
    const auto key = [](const platform::datetime::LocalTime &t) {
        return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second);
    };
    if (key(now) != key(written->second)) {
        written->second = now;
        written->taken.clear();
    }
    const std::string section = DistinctConnectionRecordSection(now, record, written->taken);
    written->taken.insert(section);
    platform::ini::writeString(ConnectionRecordPath(), section, "详细信息", DeviceSummary(record));
}
