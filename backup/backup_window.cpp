// The 备份与恢复 window (backup_window.h).
#include "backup/backup_window.h"

#include "backup/backup_location.h"
#include "backup/backup_messages.h"
#include "device/device_context.h"
#include "device/present_devices.h"
#include "device/device_functions.h"
#include "platform/text/text.h"
#include "platform/ui/input_dialogs.h"
#include "platform/ui/message_box.h"
#include "platform/ui/question_box.h"
#include "device/result_codes.h"
#include "window/log_pane.h"
#include "window/main_window.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ctime>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// Like the main window, the window lives until the program ends (or the next one replaces it).
BackupWindow *gWindow = nullptr;

// A job ended: the window shows the outcome now, not at its next progress tick (up to 200 ms
// later). Whichever window is open then reads its own job's state; a window without one does nothing.
void OnJobEnded()
{
    platform::ui::postToWindowThread([] {
        if (gWindow)
            gWindow->OnTick();
    });
}

// Paths and the phone's texts, with every character kept (a folder or a name in Korean).
std::string gbk(const std::string &utf8)
{
    return platform::text::utf8ToGb18030(utf8);
}

std::string dateText(int64_t unixTime)
{
    if (unixTime <= 0)
        return "未知";
    const time_t t = static_cast<time_t>(unixTime);
    tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
    return buf;
}

std::string sizeText(uint64_t bytes)
{
    char buf[32];
    if (bytes >= 1024ull * 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024));
    return buf;
}

constexpr int kEncryptionOff = 0;
constexpr int kEncryptionOn = 1;
constexpr int kEncryptionUnknown = 2;

// Reads WillEncrypt on a thread of its own: a phone may take its time to answer, the window never waits.
// A phone that never turned encryption on has no such value (or false): off. A read that failed says
// nothing either way: unknown, never "off", with the reason in the log.
void readWillEncrypt(uint32_t handle, std::shared_ptr<std::atomic<int>> out)
{
    std::thread([handle, out] {
        CFTypeRef value = nullptr;
        const int32_t code = MobileDevice::kelm_device_copy_value(
            handle, CoreFoundation::CFStringMakeConstantString("com.apple.mobile.backup"),
            CoreFoundation::CFStringMakeConstantString("WillEncrypt"), &value);
        int encrypt = kEncryptionUnknown;
        std::string why;
        if (code == kAMDMissingValueError) {
            encrypt = kEncryptionOff;
        } else if (code != kAMDSuccess) {
            why = AmdErrorName(code);
        } else if (CoreFoundation::CFGetTypeID(value) == CoreFoundation::CFBooleanGetTypeID()) {
            encrypt = CoreFoundation::CFBooleanGetValue(value) ? kEncryptionOn : kEncryptionOff;
        } else {
            why = "手机给出的不是是或否";
        }
        if (value)
            CoreFoundation::CFRelease(value);
        if (encrypt == kEncryptionUnknown)
            AppendLog("备份与恢复", "读取手机的备份加密设置失败（" + why + "），加密状态未知");
        *out = encrypt;
    }).detach();
}

} // namespace

BackupWindow::BackupWindow(uint32_t h, std::string id, std::string deviceLine) : handle(h), udid(std::move(id))
{
    标签_设备.setCaption(deviceLine);
    列表_备份.addColumn("设备名称", 130);
    列表_备份.addColumn("型号", 90);
    列表_备份.addColumn("系统版本", 70);
    列表_备份.addColumn("备份时间", 130);
    列表_备份.addColumn("大小", 80);
    列表_备份.addColumn("加密", 50);
    列表_备份.addColumn("状态", 70);
    进度条_备份.setRange(0, 100);
    按钮_取消.setEnabled(false);
    按钮_立即备份.onClick([this] { StartBackup(); });
    按钮_取消.onClick([this] {
        if (job)
            job->cancel = true;
        标签_状态.setCaption("正在取消…");
    });
    按钮_恢复.onClick([this] { StartRestore(); });
    按钮_删除.onClick([this] { DeleteSelected(); });
    按钮_更改加密.onClick([this] { ChangeEncryption(); });
    按钮_更改位置.onClick([this] { ChangeLocation(); });
    时钟_进度.onTick([this] { OnTick(); });
    window.onResize([this](int width, int height) { Layout(width, height); });
    window.onCloseRequest([this] {
        // The job ends by itself once it sees the cancel; nothing here waits for the phone.
        if (job && !job->done)
            job->cancel = true;
        时钟_进度.setPeriod(0);
    });
    root = BackupLocation();
    if (handle != 0)
        readWillEncrypt(handle, willEncrypt);
    else
        标签_加密.setCaption("备份加密：没有连接的设备");
    RefreshList();
    时钟_进度.setPeriod(200);
}

BackupWindow::~BackupWindow()
{
    if (job && !job->done)
        job->cancel = true;
}

void BackupWindow::Layout(int width, int height)
{
    const int w = std::max(width - 24, 300);
    const int bottom = std::max(height, 360);
    标签_设备.setWidth(w);
    标签_加密.setWidth(std::max(w - 116, 100));
    按钮_更改加密.move(12 + w - 110, 28);
    列表_备份.setWidth(w);
    列表_备份.setHeight(std::max(bottom - 56 - 164, 80));
    const int below = 56 + 列表_备份.height() + 8;
    进度条_备份.move(12, below);
    进度条_备份.setWidth(w);
    标签_状态.move(12, below + 24);
    标签_状态.setWidth(w);
    for (ui::Button *b : {&按钮_立即备份, &按钮_取消, &按钮_恢复, &按钮_删除})
        b->setTop(below + 66);
    标签_位置.move(12, below + 106);
    标签_位置.setWidth(std::max(w - 116, 100));
    按钮_更改位置.move(12 + w - 110, below + 104);
}

void BackupWindow::RefreshList()
{
    标签_位置.setCaption("备份位置：" + gbk(root));
    const uint64_t generation = ++listAsked;
    std::thread([reading = listReading, folder = root, generation] {
        // Adding up and checking thousands of files is background work: a backup the user starts
        // meanwhile gets the processor first.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        std::vector<BackupEntry> list = ListBackups(folder);
        std::lock_guard lock(reading->mutex);
        if (generation > reading->generation) {
            reading->generation = generation;
            reading->list = std::move(list);
        }
    }).detach();
}

bool BackupWindow::listPending() const
{
    std::lock_guard lock(listReading->mutex);
    return listReading->generation < listAsked || listReading->list.has_value();
}

void BackupWindow::ShowList(std::vector<BackupEntry> list)
{
    标签_位置.setCaption("备份位置：" + gbk(root));
    entries = std::move(list);
    列表_备份.clear();
    for (const BackupEntry &e : entries) {
        列表_备份.addRow({gbk(e.deviceName.empty() ? e.udid : e.deviceName),
                        gbk(e.productType), gbk(e.productVersion), dateText(e.date), sizeText(e.size),
                        e.encrypted ? "是" : "否", BackupStateText(e)});
    }
    // The phone's own complete backup first in view: select it.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].udid == udid && entries[i].complete && !entries[i].failedAttempt) {
            列表_备份.selectRow(static_cast<int>(i));
            break;
        }
}

bool BackupWindow::MayStartJob()
{
    if (handle == 0) {
        ui::messageBox("没有连接的设备。", ui::MessageIcon::Warning, "备份与恢复");
        return false;
    }
    if (job && !job->done) {
        ui::messageBox("这台手机正在备份或恢复，请等它完成后再试。", ui::MessageIcon::Warning, "备份与恢复");
        return false;
    }
    return true;
}

bool BackupWindow::ShowJobStarted()
{
    if (!job) {
        ui::messageBox("这台手机正在备份或恢复，请等它完成后再试。", ui::MessageIcon::Warning, "备份与恢复");
        return false;
    }
    lastOutcome.clear();
    进度条_备份.setPosition(0);
    标签_状态.setCaption(BackupProgressText(job->kind, BackupProgress{kBackupStageStarting, -1, 0, 0}, 0));
    按钮_取消.setEnabled(true);
    for (ui::Button *b : {&按钮_立即备份, &按钮_恢复, &按钮_删除, &按钮_更改位置, &按钮_更改加密})
        b->setEnabled(false);
    return true;
}

void BackupWindow::StartBackup()
{
    if (!MayStartJob())
        return;
    job = StartBackupJob(handle, udid, root, false);
    ShowJobStarted();
}

void BackupWindow::StartRestore()
{
    const int row = 列表_备份.selectedRow();
    if (handle != 0 && (row < 0 || row >= static_cast<int>(entries.size()))) {
        ui::messageBox("请先在列表中选择一份备份。", ui::MessageIcon::Warning, "备份与恢复");
        return;
    }
    if (!MayStartJob())
        return;
    const BackupEntry entry = entries[static_cast<std::size_t>(row)];
    if (!entry.complete || entry.failedAttempt || entry.damaged) {
        ui::messageBox("这份备份" + BackupStateText(entry) + "，不能用来恢复。请选择一份完整的备份。",
                       ui::MessageIcon::Warning, "备份与恢复");
        return;
    }
    const std::string question = "将用“" + gbk(entry.deviceName) + "”在 " + dateText(entry.date) +
                                 " 的备份（iOS " + gbk(entry.productVersion) +
                                 "）恢复这台手机。\n手机上的设置、应用数据、信息、照片等个人数据将被备份中的内容替换，"
                                 "恢复完成后手机会重新启动。\n\n确定恢复吗？";
    if (!ui::askYesNo(question, "确认恢复"))
        return;
    std::string password;
    if (entry.encrypted) {
        std::optional<std::string> typed = ui::askPassword("备份密码", "这份备份已加密，请输入备份密码：");
        if (!typed)
            return;
        password = platform::text::utf16ToUtf8(platform::text::gbkToUtf16(*typed));
        std::fill(typed->begin(), typed->end(), '\0');
    }
    // The folder name is the udid of the phone the backup came from (the list reads it so).
    const std::string backupRoot = std::filesystem::path(entry.folder).parent_path().string();
    job = StartRestoreJob(handle, udid, backupRoot, entry.udid, std::move(password));
    ShowJobStarted();
}

void BackupWindow::DeleteSelected()
{
    const int row = 列表_备份.selectedRow();
    if (row < 0 || row >= static_cast<int>(entries.size()))
        return;
    const BackupEntry &entry = entries[static_cast<std::size_t>(row)];
    if (BackupJobRunning(entry.udid)) {
        ui::messageBox("这台手机正在备份或恢复，请等它完成后再删除。", ui::MessageIcon::Warning, "备份与恢复");
        return;
    }
    if (!ui::askYesNo("确定删除“" + gbk(entry.deviceName) + "”在 " + dateText(entry.date) + " 的备份吗？删除后不能找回。",
                      "确认删除"))
        return;
    if (!DeleteBackup(root, entry))
        ui::messageBox("删除备份失败。", ui::MessageIcon::Error, "备份与恢复");
    RefreshList();
}

void BackupWindow::ChangeLocation()
{
    std::optional<std::string> chosen = ui::askFolder("选择备份位置", gbk(root));
    if (!chosen)
        return;
    const std::string folder = platform::text::utf16ToUtf8(platform::text::gbkToUtf16(*chosen));
    if (!SetBackupLocation(folder)) {
        ui::messageBox("不能使用这个文件夹（无法写入）。", ui::MessageIcon::Error, "备份与恢复");
        return;
    }
    root = BackupLocation();
    RefreshList();
}

void BackupWindow::ChangeEncryption()
{
    if (!MayStartJob())
        return;
    const int state = willEncrypt ? willEncrypt->load() : -1;
    if (state < 0) {
        ui::messageBox("还在读取手机的备份加密设置，请稍候再试。", ui::MessageIcon::Information, "备份与恢复");
        return;
    }
    if (state == kEncryptionUnknown) {
        // Which way to change it is not known: it is read again, and nothing is asked meanwhile.
        *willEncrypt = -1;
        readWillEncrypt(handle, willEncrypt);
        ui::messageBox("没能读取手机的备份加密设置，正在重新读取，请稍候再试。", ui::MessageIcon::Warning, "备份与恢复");
        return;
    }
    const bool on = state == kEncryptionOff; // the change asked for
    std::string password;
    if (on) {
        std::optional<std::string> first = ui::askPassword("开启备份加密", "请设置备份密码（恢复加密的备份时需要它，本程序不会保存）：");
        if (!first)
            return;
        std::optional<std::string> second = ui::askPassword("开启备份加密", "请再输入一次备份密码：");
        if (!second) {
            std::fill(first->begin(), first->end(), '\0');
            return;
        }
        const bool same = *first == *second;
        const bool empty = first->empty();
        if (same && !empty)
            password = platform::text::utf16ToUtf8(platform::text::gbkToUtf16(*first));
        std::fill(first->begin(), first->end(), '\0');
        std::fill(second->begin(), second->end(), '\0');
        if (empty || !same) {
            ui::messageBox(empty ? "备份密码不能为空。" : "两次输入的备份密码不一致。", ui::MessageIcon::Warning, "备份与恢复");
            return;
        }
    } else {
        std::optional<std::string> typed = ui::askPassword("关闭备份加密", "请输入当前的备份密码：");
        if (!typed)
            return;
        password = platform::text::utf16ToUtf8(platform::text::gbkToUtf16(*typed));
        std::fill(typed->begin(), typed->end(), '\0');
        if (password.empty()) {
            ui::messageBox("备份密码不能为空。", ui::MessageIcon::Warning, "备份与恢复");
            return;
        }
    }
    job = StartEncryptionJob(handle, udid, root, on, std::move(password));
    ShowJobStarted();
}

void BackupWindow::OnTick()
{
    std::optional<std::vector<BackupEntry>> read;
    {
        std::lock_guard lock(listReading->mutex);
        // Only the reading asked for last: an older one may come late.
        if (listReading->generation == listAsked)
            read.swap(listReading->list);
        else
            listReading->list.reset();
    }
    if (read)
        ShowList(std::move(*read));
    if (const int state = willEncrypt ? willEncrypt->load() : -1; state >= 0) {
        const std::string text = state == kEncryptionOn    ? "备份加密：已开启（这台手机的备份需要密码才能恢复）"
                                 : state == kEncryptionOff ? "备份加密：未开启"
                                                           : "备份加密：未知（没能读取手机的设置，原因见日志）";
        if (标签_加密.caption() != text)
            标签_加密.setCaption(text);
    }
    if (!job)
        return;
    BackupProgress p{};
    double mbps = 0;
    int32_t code = 0;
    BackupResult result{};
    // Read before the state: the job fills the state, then says it is done.
    const bool done = job->done;
    {
        std::lock_guard lock(job->mutex);
        p = job->progress;
        mbps = job->megabytesPerSecond;
        code = job->code;
        result = job->result;
    }
    if (!done) {
        if (!job->cancel)
            标签_状态.setCaption(BackupProgressText(job->kind, p, mbps));
        进度条_备份.setPosition(p.percent < 0 ? 0 : static_cast<int>(p.percent));
        return;
    }
    const BackupJobState::Kind kind = job->kind;
    job.reset();
    按钮_取消.setEnabled(false);
    for (ui::Button *b : {&按钮_立即备份, &按钮_恢复, &按钮_删除, &按钮_更改位置, &按钮_更改加密})
        b->setEnabled(true);
    lastOutcome = BackupOutcomeText(kind, code, result);
    if (code == 0 && (kind == BackupJobState::Kind::EncryptionOn || kind == BackupJobState::Kind::EncryptionOff))
        *willEncrypt = kind == BackupJobState::Kind::EncryptionOn ? kEncryptionOn : kEncryptionOff;
    标签_状态.setCaption(lastOutcome);
    if (code == 0)
        进度条_备份.setPosition(100);
    // The outcome is told at once; the list (a new backup's thousands of files to add up and check)
    // follows from its own thread.
    RefreshList();
    ui::messageBox(lastOutcome, code == 0 ? ui::MessageIcon::Information : ui::MessageIcon::Warning, "备份与恢复");
}

void OpenBackupWindow(MainWindow &)
{
    // The one place the window learns which device it acts on: the device the main window shows. The
    // window stays bound to it whatever is selected later.
    const SelectedDevice selected = SelectedDeviceForWindow();
    const uint32_t handle = selected.handle;
    const std::optional<PresentDevice> device = FindPresentDevice(handle);
    const DeviceInfoRecord record = device ? device->record : DeviceInfoRecord{};
    if (gWindow && gWindow->window.isVisible() && gWindow->handle == handle) {
        gWindow->window.raise();
        return;
    }
    std::string line = "设备：";
    if (handle == 0 || record.UniqueDeviceID.empty())
        line += "没有连接的设备";
    else
        line += record.DeviceName + "（" + record.ProductType + "，iOS " + record.ProductVersion + "）  UDID " +
                record.UniqueDeviceID;
    CloseBackupWindow();
    SetBackupJobEndedHandler(&OnJobEnded);
    gWindow = new BackupWindow(record.UniqueDeviceID.empty() ? 0 : handle, record.UniqueDeviceID, line);
    gWindow->window.show();
}

BackupWindow *CurrentBackupWindow()
{
    return gWindow;
}

void CloseBackupWindow()
{
    delete gWindow;
    gWindow = nullptr;
}

void AttachBackupHandlers(MainWindow &main)
{
    main.按钮_备份与恢复.onClick([&main] { OpenBackupWindow(main); });
}
