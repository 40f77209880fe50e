// The steps of the connection check (connection_checks.h).
#include "diagnosis/connection_checks.h"

#include "device/device_functions.h"
#include "device/library_binding.h"
#include "device/result_codes.h"
#include "diagnosis/apple_usb_ids.h"
#include "platform/dynlib/native_library.h"
#include "platform/system/current_user.h"
#include "platform/system/installed_packages.h"
#include "platform/system/usb_bus.h"
#include "platform/usbmux/usbmux_client.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace usbmux = platform::usbmux;
namespace sys = platform::system;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

// Each step's own limit. The daemon answers locally within milliseconds; a device's trial session
// (connect, one GetValue, StartSession with its TLS handshake) within a second on a working phone.
constexpr milliseconds kPackageLimit{1000};
constexpr milliseconds kDaemonLimit{2000};
constexpr milliseconds kBusLimit{1000};
constexpr milliseconds kPairRecordLimit{1000};
constexpr milliseconds kTrialLimit{2500};
constexpr milliseconds kLibraryLimit{1500};
// Kept back from the whole run for the last step (the libraries) and the hand-over to the window.
constexpr milliseconds kReserve{kLibraryLimit + milliseconds(300)};

// Runs `work` on a thread of its own and waits at most `limit` for its result; nullopt when it took
// longer (the thread then finishes by itself and its result is dropped).
template <typename T>
std::optional<T> RunWithLimit(milliseconds limit, std::function<T()> work)
{
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
    };
    auto slot = std::make_shared<Slot>();
    std::thread([slot, work = std::move(work)] {
        T value = work();
        std::lock_guard lock(slot->mutex);
        slot->value = std::move(value);
        slot->done.notify_all();
    }).detach();
    std::unique_lock lock(slot->mutex);
    slot->done.wait_for(lock, limit, [&] { return slot->value.has_value(); });
    return slot->value;
}

std::string Seconds(milliseconds limit)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(limit.count()) / 1000.0);
    return text;
}

std::string Hex4(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

CheckResult TimedOut(const std::string &title, milliseconds limit)
{
    if (limit.count() <= 0) // the whole run's time was used up by the steps before
        return {title, CheckStatus::Warning, "整个检测的 10 秒已用完，这一项没有检测；请点“重新检测”。", ""};
    return {title, CheckStatus::Warning, "在 " + Seconds(limit) + " 秒内没有得到结果，已跳过。", ""};
}

// What the steps learn and later steps use.
struct Findings {
    usbmux::SocketAddress address;
    std::optional<usbmux::ListResult> daemon; // nullopt: no answer within the limit
    bool packageInstalled = false;
};

constexpr const char *kRestartDaemon = "sudo systemctl restart usbmuxd";
constexpr const char *kInstallDaemon = "sudo apt install usbmuxd";

// ---- usbmuxd package -------------------------------------------------------------------------------

CheckResult PackageCheck(const std::optional<std::optional<std::string>> &version, bool listReadable,
                         const Findings &found)
{
    const std::string title = "usbmuxd 软件包";
    if (!version)
        return TimedOut(title, kPackageLimit);
    if (*version)
        return {title, CheckStatus::Pass, "已安装 usbmuxd " + **version + "。", ""};
    if (!listReadable)
        return {title, CheckStatus::Warning,
                "无法读取软件包列表 /var/lib/dpkg/status（不是 Debian 系的系统？），请自行确认已安装 usbmuxd。", ""};
    if (found.daemon && found.daemon->outcome == usbmux::Outcome::Answered)
        return {title, CheckStatus::Warning,
                "没有安装 usbmuxd 软件包，但 " + found.address.shown() +
                    " 上有程序按 usbmuxd 的方式应答（自行编译的 usbmuxd 或虚拟 iPhone）；插入真机时需要正式的 usbmuxd。",
                kInstallDaemon};
    return {title, CheckStatus::Failure, "没有安装 usbmuxd：没有它，任何 iPhone/iPad 都不会出现在本程序中。",
            kInstallDaemon};
}

// ---- the daemon's socket ---------------------------------------------------------------------------

CheckResult DaemonCheck(const Findings &found)
{
    const std::string title = "usbmuxd 服务";
    const std::string where = found.address.shown();
    const std::string restart = found.packageInstalled ? kRestartDaemon : kInstallDaemon;
    if (!found.daemon)
        return {title, CheckStatus::Failure, "usbmuxd 在 " + Seconds(kDaemonLimit) + " 秒内没有应答，可能已卡住。",
                kRestartDaemon};
    const usbmux::ListResult &daemon = *found.daemon;
    switch (daemon.outcome) {
    case usbmux::Outcome::Answered:
        return {title, CheckStatus::Pass,
                "usbmuxd 在 " + where + " 应答了设备列表请求（ListDevices），当前报告 " +
                    std::to_string(daemon.devices.size()) + " 台设备。",
                ""};
    case usbmux::Outcome::NoSocket:
        return {title, CheckStatus::Failure,
                "usbmuxd 没有运行：" + where + " 不存在（插入苹果设备时 udev 通常会自动启动它）。", restart};
    case usbmux::Outcome::NotASocket:
        return {title, CheckStatus::Failure, where + " 存在，但不是 socket 文件，usbmuxd 无法在那里监听。",
                "sudo rm " + where + " && " + kRestartDaemon};
    case usbmux::Outcome::Refused:
        return {title, CheckStatus::Failure, where + " 存在，但没有程序在监听：usbmuxd 已停止或崩溃。", kRestartDaemon};
    case usbmux::Outcome::PermissionDenied:
        return {title, CheckStatus::Failure, "当前用户无权连接 " + where + "（见下一项）。", ""};
    case usbmux::Outcome::NoAnswer:
        return {title, CheckStatus::Failure,
                "连上了 " + where + "，但在 " + Seconds(kDaemonLimit) + " 秒内没有得到完整应答（" + daemon.detail + "）。",
                kRestartDaemon};
    case usbmux::Outcome::BadReply:
        return {title, CheckStatus::Failure,
                where + " 上的程序应答了，但不是 usbmuxd 的格式（" + daemon.detail + "）。", kRestartDaemon};
    case usbmux::Outcome::Failed:
        return {title, CheckStatus::Failure, "无法连接 " + where + "（" + daemon.detail + "）。", kRestartDaemon};
    }
    return {title, CheckStatus::Failure, "", ""};
}

// ---- this user's right to the socket ---------------------------------------------------------------

CheckResult PermissionCheck(const Findings &found)
{
    const std::string title = "socket 访问权限";
    const std::string user = sys::currentUserName();
    const std::string where = found.address.shown();
    if (found.address.tcp)
        return {title, CheckStatus::Pass, "usbmuxd 经本机 TCP 地址 " + where + " 访问，不涉及文件权限。", ""};
    const std::string refused = sys::firstRefusedOnPath(found.address.path);
    if (!refused.empty() && refused != found.address.path)
        return {title, CheckStatus::Failure,
                "当前用户 " + user + " 无法进入文件夹 " + refused + "，因此连不上其中的 usbmuxd socket。",
                "sudo chmod a+x " + refused};
    if (!refused.empty())
        return {title, CheckStatus::Failure, "当前用户 " + user + " 无权读写 " + where + "。",
                "sudo chmod a+rw " + where};
    const bool denied = found.daemon && found.daemon->outcome == usbmux::Outcome::PermissionDenied;
    if (denied)
        return {title, CheckStatus::Failure,
                "系统拒绝当前用户 " + user + " 连接 " + where + "（" + found.daemon->detail + "，可能是安全策略）。",
                kRestartDaemon};
    if (found.daemon && found.daemon->outcome == usbmux::Outcome::NoSocket)
        return {title, CheckStatus::Warning, where + " 不存在，无法检查当前用户 " + user + " 的权限。", ""};
    return {title, CheckStatus::Pass, "当前用户 " + user + " 可以使用 " + where + "。", ""};
}

// ---- the USB bus -----------------------------------------------------------------------------------

struct BusScan {
    bool readable = false;
    std::vector<sys::UsbDevice> devices; // iPhones, iPads and iPods only
};

BusScan ScanBus()
{
    BusScan scan;
    scan.readable = sys::sysfsReadable();
    for (sys::UsbDevice &device : sys::listUsbDevices())
        if (AppleMobileDeviceMode(device.vendorId, device.productId))
            scan.devices.push_back(std::move(device));
    return scan;
}

std::string ModeText(AppleMobileMode mode)
{
    switch (mode) {
    case AppleMobileMode::Normal:
        return "正常模式";
    case AppleMobileMode::Recovery:
        return "恢复模式";
    case AppleMobileMode::Dfu:
        return "DFU 模式";
    }
    return "";
}

std::vector<CheckResult> BusChecks(const std::optional<BusScan> &scan, const Findings &found)
{
    const std::string title = "USB 设备";
    if (!scan)
        return {TimedOut(title, kBusLimit)};
    if (!scan->readable)
        return {{title, CheckStatus::Warning, "无法读取 /sys/bus/usb/devices，不能检查 USB 总线。", ""}};
    const bool daemonAnswered = found.daemon && found.daemon->outcome == usbmux::Outcome::Answered;
    std::vector<usbmux::MuxDevice> announced = daemonAnswered ? found.daemon->devices : std::vector<usbmux::MuxDevice>{};

    std::vector<CheckResult> results;
    for (const sys::UsbDevice &device : scan->devices) {
        const AppleMobileMode mode = *AppleMobileDeviceMode(device.vendorId, device.productId);
        const std::string name = device.product.empty() ? std::string("苹果设备") : device.product;
        const std::string where = name + "（05ac:" + Hex4(device.productId) + "，USB " + device.busPath + "）";
        const std::string rowTitle = "USB: " + name + " " + device.busPath;
        const std::string serial = ComparableSerial(device.serial);
        const auto match = std::find_if(announced.begin(), announced.end(), [&](const usbmux::MuxDevice &mux) {
            return !serial.empty() && ComparableSerial(mux.serial) == serial;
        });
        const bool isAnnounced = match != announced.end();
        if (isAnnounced)
            announced.erase(match);
        if (mode == AppleMobileMode::Recovery) {
            results.push_back({rowTitle, CheckStatus::Warning,
                               where + " 处于恢复模式：usbmuxd 不接管恢复模式的设备，本程序读取不到它；可用 irecovery 让它重新启动到正常模式。",
                               "sudo apt install irecovery && irecovery -n"});
            continue;
        }
        if (mode == AppleMobileMode::Dfu) {
            results.push_back({rowTitle, CheckStatus::Warning,
                               where + " 处于 DFU 模式：usbmuxd 不接管它；同时按住电源键和音量键（或主屏幕键）强制重启即可退出。",
                               ""});
            continue;
        }
        if (isAnnounced) {
            results.push_back({rowTitle, CheckStatus::Pass,
                               where + " " + ModeText(mode) + "，usbmuxd 已报告它（序列号 " + device.serial + "）。", ""});
            continue;
        }
        if (!daemonAnswered) {
            results.push_back({rowTitle, CheckStatus::Failure,
                               where + " " + ModeText(mode) + "，但 usbmuxd 没有应答，所以不会报告它；先修好上面的 usbmuxd 问题。",
                               found.packageInstalled ? kRestartDaemon : kInstallDaemon});
            continue;
        }
        results.push_back({rowTitle, CheckStatus::Failure,
                           where + " " + ModeText(mode) +
                               "，但 usbmuxd 没有报告它：请解锁手机并在提示时点“信任”，然后重新插拔；仍不行就换一根能传数据的线（有的线只能充电）或重启 usbmuxd。",
                           kRestartDaemon});
    }
    // What usbmuxd announced without a device on this machine's bus: a phone over the network, or a
    // daemon that is not the machine's own (the virtual iPhone).
    for (const usbmux::MuxDevice &mux : announced)
        results.push_back({"usbmuxd: " + mux.serial, CheckStatus::Pass,
                           "usbmuxd 报告了设备 " + mux.serial + "（" + (mux.connectionType.empty() ? "USB" : mux.connectionType) +
                               "），它不在本机 USB 总线上（网络连接或虚拟设备）。",
                           ""});
    if (results.empty())
        results.push_back({title, CheckStatus::Warning,
                           "USB 总线上没有 iPhone、iPad 或 iPod：检查数据线是否插好，换一个 USB 口或一根能传数据的线。", ""});
    return results;
}

// ---- each announced device -------------------------------------------------------------------------

std::string ShortSerial(const std::string &serial)
{
    return serial.size() > 12 ? serial.substr(0, 8) + "…" + serial.substr(serial.size() - 4) : serial;
}

std::string RemoveRecordFix(const std::string &udid)
{
    return "sudo rm /var/lib/lockdown/" + udid + ".plist && " + kRestartDaemon;
}

CheckResult PairRecordCheck(const std::string &udid, const std::optional<usbmux::PairRecordResult> &read,
                            milliseconds limit)
{
    const std::string title = "配对记录 " + ShortSerial(udid);
    if (!read)
        return TimedOut(title, limit);
    if (read->outcome != usbmux::Outcome::Answered)
        return {title, CheckStatus::Warning, "无法向 usbmuxd 读取配对记录（" + read->detail + "）。", ""};
    if (!read->present)
        return {title, CheckStatus::Warning,
                "usbmuxd 没有这台设备的配对记录：这台电脑还没有被它信任；解锁设备，在提示时点“信任”。",
                "idevicepair -u " + udid + " pair"};
    const usbmux::PairRecordContents contents = usbmux::inspectPairRecord(read->record);
    if (!contents.propertyList)
        return {title, CheckStatus::Failure, "配对记录已损坏（不是属性列表），无法用它建立会话；删除后重新插入设备并点“信任”。",
                RemoveRecordFix(udid)};
    if (!contents.missingKeys.empty()) {
        std::string keys;
        for (const std::string &key : contents.missingKeys)
            keys += (keys.empty() ? "" : "、") + key;
        return {title, CheckStatus::Failure, "配对记录不完整（缺少 " + keys + "）；删除后重新插入设备并点“信任”。",
                RemoveRecordFix(udid)};
    }
    return {title, CheckStatus::Pass, "usbmuxd 保存有这台设备完整可读的配对记录（HostID " + contents.hostId + "）。", ""};
}

struct Trial {
    int32_t result = 0;
    std::string version;
};

CheckResult TrialCheck(const std::string &udid, const std::optional<Trial> &trial, milliseconds limit)
{
    const std::string title = "试连接 " + ShortSerial(udid);
    if (!trial)
        return TimedOut(title, limit);
    const std::string version = trial->version.empty() ? std::string("系统版本未知") : "系统版本 " + trial->version;
    const std::string unpairPair = "idevicepair -u " + udid + " unpair; idevicepair -u " + udid + " pair";
    switch (static_cast<uint32_t>(trial->result)) {
    case 0:
        return {title, CheckStatus::Pass, "设备信任这台电脑，会话可以建立（" + version + "）。", ""};
    case 0xE8000025u: // kAMDMissingPairRecordError
        return {title, CheckStatus::Warning, "设备尚未信任这台电脑（没有配对记录，" + version + "）；解锁设备并点“信任”。",
                "idevicepair -u " + udid + " pair"};
    case 0xE800005Cu: // kAMDInvalidPairRecordError
        return {title, CheckStatus::Failure, "配对记录不可用，无法试建会话（" + version + "）。", RemoveRecordFix(udid)};
    case 0xE800001Cu: // kAMDInvalidHostIDError
        return {title, CheckStatus::Failure,
                "设备已不再信任这台电脑（信任已被移除，" + version + "）；重新配对，并在设备上点“信任”。", unpairPair};
    case 0xE8000012u: // kAMDCryptoError: the device closed the TLS handshake of an accepted session
        return {title, CheckStatus::Failure,
                "设备接受了会话请求却关闭了加密握手：它已不再信任这台电脑（" + version + "）；重新配对，并在设备上点“信任”。",
                unpairPair};
    case 0xE800001Au: // kAMDPasswordProtectedError
        return {title, CheckStatus::Warning, "设备已锁定（重启后尚未解锁，" + version + "）；解锁设备后点“重新检测”。", ""};
    case 0xE800000Cu: // kAMDTimeOutError
        return TimedOut(title, limit);
    case 0xE8000065u: // kAMDMuxConnectError
    case 0xE8000035u: // kAMDMuxError
        return {title, CheckStatus::Warning, "usbmuxd 已无法连接这台设备（可能刚被拔出）；重新插入后再检测。", ""};
    default:
        return {title, CheckStatus::Failure, "试建会话失败：" + AmdErrorName(trial->result) + "（" + version + "）。",
                unpairPair};
    }
}

// ---- the program's device libraries ----------------------------------------------------------------

struct LibraryState {
    bool loaded = false;
    std::string error;
    std::string folder;
    std::optional<std::string> imobiledevice; // package version
    std::string imobiledevicePackage;
};

LibraryState InspectLibraries()
{
    LibraryState state;
    // Binding loads the library the way every device call does; the trial-session function is the
    // newest export, so its presence also says the library is as new as the program.
    const bool mobileDevice = BindDeviceFunction(DeviceLibrary::MobileDevice, "AMDeviceNotificationSubscribe") &&
                              BindDeviceFunction(DeviceLibrary::MobileDevice, "kelm_device_try_session");
    const bool coreFoundation = BindDeviceFunction(DeviceLibrary::CoreFoundation, "CFRelease");
    state.loaded = mobileDevice && coreFoundation;
    if (!state.loaded)
        state.error = LastDeviceBindingError();
    const std::string path = platform::dynlib::findLibrary(DeviceLibraryFileName(DeviceLibrary::MobileDevice));
    state.folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    // Debian bookworm names the library package libimobiledevice6; later releases libimobiledevice-1.0-6.
    for (const char *package : {"libimobiledevice6", "libimobiledevice-1.0-6"}) {
        if (auto version = sys::installedPackageVersion(package)) {
            state.imobiledevice = std::move(version);
            state.imobiledevicePackage = package;
            break;
        }
    }
    return state;
}

std::vector<CheckResult> LibraryChecks(const std::optional<LibraryState> &state, milliseconds limit)
{
    if (!state)
        return {TimedOut("设备库", limit)};
    std::vector<CheckResult> results;
    if (state->loaded)
        results.push_back({"设备库", CheckStatus::Pass,
                           "本程序的 libMobileDevice.so 与 libCoreFoundation.so 已找到并加载（" + state->folder + "）。", ""});
    else
        results.push_back({"设备库", CheckStatus::Failure,
                           "本程序的设备库无法加载：" + state->error + "；请重新安装本程序。",
                           "sudo apt install --reinstall kelmtools"});
    if (state->imobiledevice)
        results.push_back({"libimobiledevice", CheckStatus::Pass,
                           "已安装 " + state->imobiledevicePackage + " " + *state->imobiledevice + "。", ""});
    else
        results.push_back({"libimobiledevice", CheckStatus::Failure,
                           "没有找到已安装的 libimobiledevice 软件包，设备库离不开它。", "sudo apt install libimobiledevice6"});
    return results;
}

} // namespace

std::string CheckStatusText(CheckStatus status)
{
    switch (status) {
    case CheckStatus::Pass:
        return "通过";
    case CheckStatus::Warning:
        return "警告";
    case CheckStatus::Failure:
        return "失败";
    }
    return "";
}

std::vector<CheckResult> RunConnectionChecks(const std::function<void(const CheckResult &)> &onResult)
{
    const Clock::time_point deadline = Clock::now() + kWholeRunLimit - milliseconds(200);
    std::vector<CheckResult> results;
    const auto emit = [&](CheckResult result) {
        if (onResult)
            onResult(result);
        results.push_back(std::move(result));
    };
    // A step's limit, cut to what is left of the whole run after the reserve for the last step.
    const auto limitOf = [&](milliseconds own) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - kReserve - Clock::now());
        return std::clamp(left, milliseconds(0), own);
    };

    Findings found;
    found.address = usbmux::daemonAddress();
    const auto version = RunWithLimit<std::optional<std::string>>(kPackageLimit, [] {
        return sys::installedPackageVersion("usbmuxd");
    });
    found.packageInstalled = version && *version;
    found.daemon = RunWithLimit<usbmux::ListResult>(kDaemonLimit, [] {
        // The round trip bounds itself; the outer limit only guards against the unexpected.
        return usbmux::listDevices(kDaemonLimit - milliseconds(100));
    });
    emit(PackageCheck(version, sys::packageListReadable(), found));
    emit(DaemonCheck(found));
    emit(PermissionCheck(found));

    const auto scan = RunWithLimit<BusScan>(kBusLimit, ScanBus);
    for (CheckResult &result : BusChecks(scan, found))
        emit(std::move(result));

    if (found.daemon && found.daemon->outcome == usbmux::Outcome::Answered) {
        for (const usbmux::MuxDevice &device : found.daemon->devices) {
            const std::string udid = device.serial;
            const milliseconds recordLimit = limitOf(kPairRecordLimit);
            const auto record = recordLimit.count() > 0
                                    ? RunWithLimit<usbmux::PairRecordResult>(
                                          recordLimit, [udid, recordLimit] { return usbmux::readPairRecord(udid, recordLimit); })
                                    : std::nullopt;
            emit(PairRecordCheck(udid, record, recordLimit));
            const milliseconds trialLimit = limitOf(kTrialLimit);
            // The trial goes through the program's own device library, like every other talk with a
            // device: the layers keep libimobiledevice inside devicelibs/, and the library already
            // knows how to start a session there without pairing (and with the TLS a current phone
            // wants). The library cuts its own connection at the limit; the outer wait allows for
            // the lookups through libusbmuxd around it.
            const auto trial = trialLimit.count() > 0
                                   ? RunWithLimit<Trial>(trialLimit + milliseconds(200),
                                                         [udid, trialLimit] {
                                                             Trial t;
                                                             char version[64];
                                                             t.result = MobileDevice::kelm_device_try_session(
                                                                 udid.c_str(), static_cast<uint32_t>(trialLimit.count()),
                                                                 version, sizeof version);
                                                             t.version = version;
                                                             return t;
                                                         })
                                   : std::nullopt;
            emit(TrialCheck(udid, trial, trialLimit));
        }
    }

    const milliseconds libraryLimit =
        std::clamp(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()), milliseconds(0), kLibraryLimit);
    const auto libraries = RunWithLimit<LibraryState>(libraryLimit, InspectLibraries);
    for (CheckResult &result : LibraryChecks(libraries, libraryLimit))
        emit(std::move(result));
    return results;
}

std::string ConnectionReportText(const std::vector<CheckResult> &results)
{
    std::string text = "Kelm助手 连接诊断报告\r\n";
    for (const CheckResult &result : results) {
        text += "[" + CheckStatusText(result.status) + "] " + result.title + "：" + result.sentence + "\r\n";
        if (!result.fix.empty())
            text += "    修复：" + result.fix + "\r\n";
    }
    return text;
}
