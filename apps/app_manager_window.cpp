// The 应用管理 window and its jobs: listing, installing (check, upload, install), removing, exporting.
#include "apps/app_manager_window.h"

#include "apps/ipa_check.h"
#include "apps/staged_packages.h"
#include "device/afc_connection.h"
#include "device/present_devices.h"
#include "platform/archive/local_file.h"
#include "platform/text/text.h"
#include "platform/ui/application.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/question_box.h"
#include "window/log_pane.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace {

constexpr char kLogSource[] = "应用管理";
constexpr uint64_t kUploadBlock = 4 * 1024 * 1024;
// The upload tells the window at most this often: a hand-off per block would make the job wait for
// the window thread at every block.
constexpr std::chrono::milliseconds kProgressEvery{100};

AppManagerWindow *gOpened = nullptr;

constexpr int kIconPixels = 24;
// The icon thread hands icons to the window in batches: one hand-off per icon would make it wait
// for the window thread 300 times for a long list.
constexpr size_t kIconsPerHandOff = 16;
constexpr int kColumnName = 0, kColumnSize = 3;
// How long one wait for the phone's notices lasts before the notice connection is opened again.
constexpr uint32_t kNoticeWaitMs = 30000;
constexpr int32_t kTimedOut = static_cast<int32_t>(0xE800000Cu); // kAMDTimeOutError

// Icons fetched during this run of the program, per phone, app and build ("" for an app the phone
// has no icon for, so it is not asked again). Filled by icon threads, read by windows.
std::mutex gIconMutex;
std::map<std::string, std::string> gIcons;

std::string iconKey(const std::string &phone, const AppRecord &app)
{
    return phone + "\n" + app.bundleId + "\n" + app.bundleVersion;
}

bool cachedIcon(const std::string &key, std::string &png)
{
    std::lock_guard lock(gIconMutex);
    const auto found = gIcons.find(key);
    if (found == gIcons.end())
        return false;
    png = found->second;
    return true;
}

int64_t sizeOf(const AppRecord &app)
{
    if (app.appBytes < 0 && app.dataBytes < 0)
        return -1;
    return std::max<int64_t>(app.appBytes, 0) + std::max<int64_t>(app.dataBytes, 0);
}

std::string sizeText(const AppRecord &app)
{
    if (app.appBytes < 0 && app.dataBytes < 0)
        return "…";
    const double bytes = static_cast<double>(std::max<int64_t>(app.appBytes, 0) + std::max<int64_t>(app.dataBytes, 0));
    char text[32];
    if (bytes >= 1024.0 * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.2f GB", bytes / (1024.0 * 1024 * 1024));
    else
        std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024));
    return text;
}

std::string stateText(const AppRecord &app)
{
    if (app.placeholder)
        return "已卸载(保留数据)";
    return app.system ? "系统应用" : "";
}

std::string lowerAscii(std::string text) { return platform::text::asciiLower(text); }

std::string csvField(const std::string &utf8)
{
    std::string out = "\"";
    for (char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// A staged name of this job's own: the prefix, the time in ms and a counter.
std::string stagedName()
{
    static std::atomic<unsigned> counter{0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return std::string(kStagingFolder) + "/" + kStagedPrefix + std::to_string(ms) + "-" + std::to_string(++counter) +
           ".ipa";
}

} // namespace

std::string StageWords(const std::string &stage)
{
    static const std::map<std::string, std::string> kWords = {
        {"CreatingStagingDirectory", "正在准备安装"},   {"ExtractingPackage", "正在解压安装包"},
        {"InspectingPackage", "正在检查安装包"},         {"TakingInstallLock", "正在等待安装"},
        {"PreflightingApplication", "正在预检应用"},     {"InstallingEmbeddedProfile", "正在安装描述文件"},
        {"VerifyingApplication", "正在验证应用"},        {"CreatingContainer", "正在创建应用容器"},
        {"InstallingApplication", "正在安装应用"},       {"PostflightingApplication", "正在完成安装"},
        {"SandboxingApplication", "正在设置应用沙盒"},   {"GeneratingApplicationMap", "正在更新应用列表"},
        {"RemovingApplication", "正在删除应用"},
    };
    const auto found = kWords.find(stage);
    if (found != kWords.end())
        return found->second;
    return stage.empty() ? std::string("正在安装") : "正在安装(" + stage + ")";
}

std::string AppErrorWords(int32_t code, const AppFailure &failure)
{
    static const std::map<std::string, std::string> kSentences = {
        {"ApplicationVerificationFailed", "应用签名验证失败:此安装包没有对这台手机有效的签名或描述文件"},
        {"DeviceOSVersionTooLow", "手机系统版本太低,无法安装此应用"},
        {"DeviceFamilyNotSupported", "此应用不支持这种设备"},
        {"PackageExtractionFailed", "手机无法解压此安装包,文件可能已损坏"},
        {"PackageInspectionFailed", "手机无法读取此安装包的内容"},
        {"IncorrectArchitecture", "此应用不支持这台手机的处理器"},
        {"ApplicationAlreadyInstalled", "此应用已经安装"},
        {"InstallProhibited", "手机禁止安装应用(可能受访问限制或设备管理限制)"},
        {"UninstallProhibited", "手机不允许删除此应用"},
        {"MissingBundleIdentifier", "安装包缺少应用标识"},
        {"MissingBundleVersion", "安装包缺少版本号"},
        {"NotEntitled", "此应用缺少所需的权限"},
        {"InsufficientStorage", "手机存储空间不足"},
        {"APIInternalError", "手机安装服务内部错误"},
    };
    std::string words;
    if (!failure.error.empty()) {
        const auto found = kSentences.find(failure.error);
        words = found != kSentences.end() ? found->second : std::string("手机拒绝了此操作");
        words += "(" + failure.error + ")";
        if (!failure.description.empty())
            words += "。\n手机的说明:" + failure.description;
        return words;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(code));
    switch (static_cast<uint32_t>(code)) {
    case 0xE8000084u:
        return std::string("手机已断开连接(") + hex + ")";
    case 0xE800000Cu:
        return std::string("手机长时间没有回应(") + hex + ")";
    case 0xE8000001u:
        return std::string("操作已取消或失败(") + hex + ")";
    default:
        return std::string("操作失败(") + hex + ")";
    }
}

std::string AppListCsv(const std::vector<AppRecord> &apps)
{
    std::string csv = "\xEF\xBB\xBF"; // the byte-order mark spreadsheet programs look for
    csv += platform::text::gbkToUtf8("名称,版本,内部版本,应用标识,应用大小(字节),数据大小(字节),状态") + "\r\n";
    for (const AppRecord &app : apps) {
        csv += csvField(platform::text::gbkToUtf8(app.name)) + "," + csvField(platform::text::gbkToUtf8(app.version)) +
               "," + csvField(platform::text::gbkToUtf8(app.bundleVersion)) + "," +
               csvField(platform::text::gbkToUtf8(app.bundleId)) + "," +
               (app.appBytes >= 0 ? std::to_string(app.appBytes) : std::string()) + "," +
               (app.dataBytes >= 0 ? std::to_string(app.dataBytes) : std::string()) + "," +
               csvField(platform::text::gbkToUtf8(stateText(app))) + "\r\n";
    }
    return csv;
}

AppManagerWindow::AppManagerWindow(uint32_t device, std::string phoneVersion, std::string deviceClass,
                                   std::string deviceName)
    : device_(device), phoneVersion_(std::move(phoneVersion)), deviceClass_(std::move(deviceClass)),
      udid_([device] {
          const std::optional<PresentDevice> present = FindPresentDevice(device);
          return present && !present->udid.empty() ? present->udid : "handle-" + std::to_string(device);
      }())
{
    if (!deviceName.empty())
        window.setCaption("应用管理 - " + deviceName);
    列表_应用.addColumn("名称", 220);
    列表_应用.addColumn("版本", 110);
    列表_应用.addColumn("应用标识", 300);
    列表_应用.addColumn("占用空间", 110);
    列表_应用.addColumn("状态", 140);
    列表_应用.setIconSize(kIconPixels);
    列表_应用.setSortable(true);
    进度条_任务.setRange(0, 100);
    按钮_取消.setEnabled(false);
    按钮_刷新.onClick([this] { refresh(); });
    按钮_卸载.onClick([this] { uninstall(); });
    按钮_取消.onClick([this] { cancel(); });
    按钮_安装.onClick([this] {
        ui::FileDialog dialog(window, "通用对话框_安装包", "iOS 应用安装包 (*.ipa)|*.ipa|");
        if (dialog.showOpen())
            install(dialog.fileName());
    });
    按钮_导出.onClick([this] {
        const auto path = ui::askSaveFileName(window.widget(), "应用列表.csv", "CSV 文件 (*.csv)|*.csv|");
        if (path)
            exportList(*path);
    });
    编辑框_搜索.onChange([this] { showRows(); });
    window.onResize([this](int width, int height) { layOut(width, height); });
    // A closed window is done with the phone: its job, icons and notice wait end (it is not shown
    // again; 应用管理 makes a new one).
    window.onCloseRequest([this] {
        cancel();
        iconsCancel_ = 1;
        closing_ = 1;
    });
    noticesBusy_ = true;
    noticeWorker_ = std::thread([this] { watchNotices(); });
}

AppManagerWindow::~AppManagerWindow()
{
    // The job reports through runOnWindowThread: it is cancelled and the window thread keeps handling
    // events until it has ended, never blocking on it.
    cancel_ = 1;
    iconsCancel_ = 1;
    closing_ = 1;
    while (busy_.load() || iconsBusy_.load() || noticesBusy_.load())
        ui::Application::processEvents();
    for (std::thread *t : {&worker_, &iconWorker_, &noticeWorker_})
        if (t->joinable())
            t->join();
    if (gOpened == this)
        gOpened = nullptr;
}

void AppManagerWindow::layOut(int width, int height)
{
    const int listWidth = std::max(width - 16, 300);
    列表_应用.setWidth(listWidth);
    列表_应用.setHeight(std::max(height - 42 - 96, 100));
    const int bottom = 42 + 列表_应用.height();
    进度条_任务.move(8, bottom + 8);
    进度条_任务.setWidth(std::max(listWidth - 104, 100));
    按钮_取消.move(8 + listWidth - 96, bottom + 6);
    标签_状态.move(8, bottom + 36);
    标签_状态.setWidth(listWidth);
}

void AppManagerWindow::setStatus(const std::string &text, int percent)
{
    标签_状态.setCaption(text);
    if (percent >= 0)
        进度条_任务.setPosition(percent);
}

bool AppManagerWindow::matchesSearch(const AppRecord &app) const
{
    const std::string needle = lowerAscii(编辑框_搜索.caption());
    return needle.empty() || lowerAscii(app.name).find(needle) != std::string::npos ||
           lowerAscii(app.bundleId).find(needle) != std::string::npos;
}

// A row for app, keyed by its bundle id (rows move when the table is sorted), with its size as a
// number to sort by and its icon when the cache has it.
void AppManagerWindow::addRowFor(const AppRecord &app)
{
    const int row = 列表_应用.addRow({app.name, app.version, app.bundleId, sizeText(app), stateText(app)});
    列表_应用.setRowKey(row, app.bundleId);
    if (sizeOf(app) >= 0)
        列表_应用.setCellSortValue(row, kColumnSize, static_cast<double>(sizeOf(app)));
    std::string png;
    if (cachedIcon(iconKey(udid_, app), png) && !png.empty() && 列表_应用.setCellIcon(row, kColumnName, png))
        ++iconsShown_;
    ++shownCount_;
}

void AppManagerWindow::showCount()
{
    const bool searching = !编辑框_搜索.caption().empty();
    标签_数量.setCaption(!searching ? "共 " + std::to_string(apps_.size()) + " 个应用"
                                    : "找到 " + std::to_string(shownCount_) + " 个,共 " +
                                          std::to_string(apps_.size()) + " 个应用");
}

void AppManagerWindow::showRows()
{
    列表_应用.clear();
    shownCount_ = 0;
    iconsShown_ = 0;
    for (const AppRecord &app : apps_)
        if (matchesSearch(app))
            addRowFor(app);
    showCount();
}

void AppManagerWindow::mergeApps(const std::vector<AppRecord> &apps, bool whole)
{
    // A row is looked up again before each change: a change to the column the table is sorted by
    // moves the row at once.
    const auto setCell = [this](const std::string &id, int column, const std::string &text) {
        if (const int row = 列表_应用.rowOfKey(id); row >= 0)
            列表_应用.setCell(row, column, text);
    };
    std::set<std::string> listed;
    for (const AppRecord &app : apps) {
        listed.insert(app.bundleId);
        const auto known = std::find_if(apps_.begin(), apps_.end(), [&](const AppRecord &a) { return a.bundleId == app.bundleId; });
        if (known == apps_.end()) {
            apps_.push_back(app);
            if (matchesSearch(app))
                addRowFor(app);
            continue;
        }
        const AppRecord before = *known;
        *known = app;
        if (sizeOf(app) < 0 && sizeOf(before) >= 0) { // a listing without sizes keeps the known ones
            known->appBytes = before.appBytes;
            known->dataBytes = before.dataBytes;
        }
        if (known->name != before.name)
            setCell(app.bundleId, 0, known->name);
        if (known->version != before.version)
            setCell(app.bundleId, 1, known->version);
        if (sizeOf(*known) != sizeOf(before)) {
            setCell(app.bundleId, kColumnSize, sizeText(*known));
            const int row = 列表_应用.rowOfKey(app.bundleId);
            if (row >= 0)
                列表_应用.setCellSortValue(row, kColumnSize, static_cast<double>(sizeOf(*known)));
        }
        if (stateText(*known) != stateText(before))
            setCell(app.bundleId, 4, stateText(*known));
    }
    if (whole) {
        for (auto it = apps_.begin(); it != apps_.end();) {
            if (listed.count(it->bundleId) != 0) {
                ++it;
                continue;
            }
            const int row = 列表_应用.rowOfKey(it->bundleId);
            if (row >= 0) {
                列表_应用.removeRow(row);
                --shownCount_;
            }
            it = apps_.erase(it);
        }
    }
    showCount();
}

// Fetches, on a thread of its own, the icons of the listed apps that have none in the cache, and
// shows them in batches. Started again while it runs, it simply goes on with what is still missing.
void AppManagerWindow::startIcons()
{
    if (iconsBusy_.load() || closing_.load() != 0)
        return;
    if (iconWorker_.joinable())
        iconWorker_.join(); // it has ended: iconsBusy_ is cleared on the window thread as its last step
    iconsBusy_ = true;
    iconsCancel_ = 0;
    iconWorker_ = std::thread([this] {
        for (;;) {
            // What is still missing, read on the window thread (apps_ belongs to it); when nothing is,
            // the thread is marked ended there, so a later start never misses work.
            std::vector<AppRecord> missing;
            ui::runOnWindowThread([&] {
                std::string png;
                for (const AppRecord &app : apps_)
                    if (!cachedIcon(iconKey(udid_, app), png))
                        missing.push_back(app);
                if (missing.empty() || iconsCancel_.load() != 0)
                    iconsBusy_ = false;
            });
            if (!iconsBusy_.load())
                return;
            std::vector<std::string> batch;
            const auto handOff = [&] {
                ui::runOnWindowThread([&] {
                    std::string png;
                    for (const std::string &id : batch) {
                        const int row = 列表_应用.rowOfKey(id);
                        const auto app = std::find_if(apps_.begin(), apps_.end(), [&](const AppRecord &a) { return a.bundleId == id; });
                        if (row >= 0 && app != apps_.end() && cachedIcon(iconKey(udid_, *app), png) && !png.empty() &&
                            !列表_应用.hasCellIcon(row, kColumnName) && 列表_应用.setCellIcon(row, kColumnName, png))
                            ++iconsShown_;
                    }
                });
                batch.clear();
            };
            for (const AppRecord &app : missing) {
                if (iconsCancel_.load() != 0)
                    break;
                std::string png;
                const int32_t r = CopyAppIcon(device_, app.bundleId, png);
                if (r != 0 && r != kAppsMissingValue)
                    png.clear(); // not kept: a phone that failed to answer is asked again next time
                if (r == 0 || r == kAppsMissingValue) {
                    std::lock_guard lock(gIconMutex);
                    gIcons[iconKey(udid_, app)] = png;
                }
                if (r != 0 && r != kAppsMissingValue) {
                    iconsCancel_ = 1; // the phone is gone or refuses: no point asking for the rest now
                    break;
                }
                batch.push_back(app.bundleId);
                if (batch.size() >= kIconsPerHandOff)
                    handOff();
            }
            if (!batch.empty())
                handOff();
        }
    });
}

// Waits for the phone's notices that an app was installed or removed by another program, and lists
// the apps again after each, merging the result into the table. Ends when the window closes or the
// phone has left.
void AppManagerWindow::watchNotices()
{
    int pauseMs = 1000;
    while (closing_.load() == 0) {
        std::string notice;
        const int32_t r = WaitAppNotice(device_, kNoticeWaitMs, &closing_, notice);
        if (closing_.load() != 0)
            break;
        if (r == kTimedOut)
            continue;
        if (r != 0) {
            if (!FindPresentDevice(device_))
                break;
            // A refusal or a hiccup: try again later, each time later (up to a minute), so a phone
            // that refuses the service is not asked every second; the closing flag is read meanwhile.
            pauseMs = std::min(pauseMs * 2, 60000);
            for (int waited = 0; waited < pauseMs && closing_.load() == 0; waited += 100)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        pauseMs = 1000;
        if (changingApps_.load())
            continue; // the notice of our own install or removal: that job updates the table itself
        std::vector<AppRecord> all;
        const int32_t listed = BrowseApps(device_, false, true, [&](const std::vector<AppRecord> &page, int64_t, int64_t) {
            all.insert(all.end(), page.begin(), page.end());
            return true;
        }, &closing_);
        if (listed != 0)
            continue;
        ui::runOnWindowThread([&] {
            mergeApps(all, true);
            ++noticeListings_;
            AppendLog(kLogSource, "手机上的应用有变化,已更新应用列表");
            startIcons();
        });
    }
    noticesBusy_ = false;
}

void AppManagerWindow::startJob(std::function<void()> job)
{
    if (busy_.load())
        return;
    if (worker_.joinable())
        worker_.join();
    cancel_ = 0;
    busy_ = true;
    for (ui::Control *c : {static_cast<ui::Control *>(&按钮_刷新), static_cast<ui::Control *>(&按钮_安装),
                           static_cast<ui::Control *>(&按钮_卸载)})
        c->setEnabled(false);
    按钮_取消.setEnabled(true);
    worker_ = std::thread([this, job = std::move(job)] {
        job();
        ui::runOnWindowThread([this] {
            for (ui::Control *c : {static_cast<ui::Control *>(&按钮_刷新), static_cast<ui::Control *>(&按钮_安装),
                                   static_cast<ui::Control *>(&按钮_卸载)})
                c->setEnabled(true);
            按钮_取消.setEnabled(false);
        });
        busy_ = false;
    });
}

void AppManagerWindow::cancel() { cancel_ = 1; }

void AppManagerWindow::refresh()
{
    startJob([this] {
        RemoveLeftStagedPackages(device_, udid_);
        ui::runOnWindowThread([this] {
            apps_.clear();
            showRows();
            setStatus("正在读取应用列表…", 0);
        });
        // First the names as the pages come, then the sizes, which a phone computes slowly. Each page
        // is merged into the table: only its own rows are added or changed.
        std::vector<AppRecord> all;
        const auto collect = [&](bool sizes) {
            return BrowseApps(device_, false, sizes, [&](const std::vector<AppRecord> &page, int64_t, int64_t total) {
                all.insert(all.end(), page.begin(), page.end());
                const int percent = total > 0 ? static_cast<int>(100 * static_cast<int64_t>(all.size()) / total) : -1;
                ui::runOnWindowThread([&] {
                    mergeApps(page, false);
                    if (percent >= 0)
                        进度条_任务.setPosition(sizes ? 50 + percent / 2 : percent / 2);
                });
                return true;
            }, &cancel_);
        };
        int32_t result = collect(false);
        if (result == 0) {
            all.clear();
            result = collect(true);
        }
        ui::runOnWindowThread([&] {
            if (result == 0) {
                mergeApps(all, true);
                setStatus("已读取 " + std::to_string(all.size()) + " 个应用", 100);
                startIcons();
            } else {
                setStatus("读取应用列表失败:" + AppErrorWords(result, {}), 0);
                AppendLog(kLogSource, "读取应用列表失败:" + AppErrorWords(result, {}));
            }
        });
    });
}

void AppManagerWindow::install(const std::string &path)
{
    startJob([this, path] {
        changingApps_ = true;
        struct Done {
            std::atomic<bool> &flag;
            ~Done() { flag = false; }
        } clearChanging{changingApps_};
        ui::runOnWindowThread([this] { setStatus("正在检查安装包…", 0); });
        const IpaCheck check = CheckIpa(path, phoneVersion_, deviceClass_);
        if (!check.ok) {
            ui::runOnWindowThread([&] { setStatus("无法安装:" + check.message, 0); });
            ui::messageBox(check.message, ui::MessageIcon::Error, "无法安装");
            return;
        }
        const std::string label = check.package.displayName.empty() ? check.package.bundleId : check.package.displayName;
        std::string result;
        bool installed = false;
        {
            platform::archive::FileReader reader;
            std::unique_ptr<AfcConnection> afc;
            int32_t r = reader.open(path) ? AfcConnection::openMedia(device_, afc) : -1;
            const std::string staged = stagedName();
            uint64_t file = 0;
            if (r == 0) {
                NoteStagedPackage(udid_); // what an interruption leaves is removed at the next connection
                afc->makeDirectory(kStagingFolder); // exists already on most phones
                r = afc->openFile(staged, AfcOpenMode::WriteNew, file);
            }
            // Upload: the first half of the bar, with the bytes and the speed.
            const uint64_t total = reader.size();
            uint64_t sent = 0;
            const auto started = std::chrono::steady_clock::now();
            auto lastShown = started - kProgressEvery;
            std::string block(kUploadBlock, '\0');
            while (r == 0 && sent < total && cancel_.load() == 0) {
                const int64_t got = reader.read(block.data(), block.size());
                if (got <= 0) {
                    r = -1;
                    break;
                }
                r = afc->write(file, block.data(), static_cast<uint64_t>(got));
                sent += static_cast<uint64_t>(got);
                if (std::chrono::steady_clock::now() - lastShown < kProgressEvery && sent < total)
                    continue;
                lastShown = std::chrono::steady_clock::now();
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                char text[160];
                std::snprintf(text, sizeof text, "正在上传 %.1f / %.1f MB(%.1f MB/s)", sent / 1048576.0,
                              total / 1048576.0, seconds > 0 ? sent / 1048576.0 / seconds : 0.0);
                const int percent = total > 0 ? static_cast<int>(50 * sent / total) : 50;
                const std::string status = text;
                ui::runOnWindowThread([&] { setStatus(status, percent); });
            }
            if (afc && file != 0)
                afc->closeFile(file);
            if (cancel_.load() != 0) {
                result = "已取消安装,已删除上传到手机的文件";
            } else if (r == kAfcNoSpaceLeft) {
                result = "手机存储空间不足,安装包无法上传";
            } else if (r != 0) {
                result = r == -1 ? "读取安装包失败" : "上传安装包失败:" + AppErrorWords(r, {});
            } else {
                AppFailure failure;
                const int32_t done = InstallApp(device_, staged, check.package.bundleId,
                                                [&](const std::string &stage, int percent) {
                                                    const std::string words =
                                                        StageWords(stage) +
                                                        (percent >= 0 ? "(" + std::to_string(percent) + "%)" : "");
                                                    const int bar = percent >= 0 ? 50 + percent / 2 : -1;
                                                    ui::runOnWindowThread([&] { setStatus(words, bar); });
                                                },
                                                &cancel_, failure);
                installed = done == 0;
                result = installed ? "安装完成:" + label + " " + check.package.shortVersion
                                   : cancel_.load() != 0 ? std::string("已停止等待手机安装(手机可能仍会完成安装)")
                                                         : "安装失败:" + AppErrorWords(done, failure);
            }
            // The staged package is removed now whatever happened, on the upload's connection while it
            // still serves; if the phone is gone, its next connection (or listing) removes it.
            int32_t removed = afc ? afc->remove(staged) : -1;
            if (removed != 0 && removed != kAfcNotFound) {
                std::unique_ptr<AfcConnection> cleanup;
                if (AfcConnection::openMedia(device_, cleanup) == 0)
                    removed = cleanup->remove(staged);
            }
            if (removed == 0 || removed == kAfcNotFound)
                ForgetStagedPackage(udid_);
        }
        AppendLog(kLogSource, result);
        if (installed) {
            // Only the new app is looked up and merged: listing every app again would cost the phone a
            // whole listing, and rebuilding hundreds of rows would hold the window.
            std::vector<AppRecord> fresh;
            LookupApps(device_, {check.package.bundleId}, fresh);
            ui::runOnWindowThread([&] {
                setStatus(result, 100);
                mergeApps(fresh, false);
                startIcons();
            });
        } else {
            ui::runOnWindowThread([&] { setStatus(result, -1); });
            ui::messageBox(result, ui::MessageIcon::Warning, "安装IPA");
        }
    });
}

void AppManagerWindow::uninstall()
{
    const int row = 列表_应用.selectedRow();
    const std::string id = row >= 0 ? 列表_应用.rowKey(row) : std::string();
    const auto selected = std::find_if(apps_.begin(), apps_.end(), [&](const AppRecord &a) { return a.bundleId == id; });
    if (busy_.load() || selected == apps_.end())
        return;
    const AppRecord app = *selected;
    if (!ui::askYesNo("确定要从手机上删除“" + app.name + "”(" + app.bundleId + ")吗?\n应用和它的数据都会被删除。",
                      "卸载应用"))
        return;
    startJob([this, app] {
        changingApps_ = true;
        struct Done {
            std::atomic<bool> &flag;
            ~Done() { flag = false; }
        } clearChanging{changingApps_};
        AppFailure failure;
        const int32_t r = UninstallApp(device_, app.bundleId,
                                       [&](const std::string &stage, int percent) {
                                           const std::string words = StageWords(stage);
                                           ui::runOnWindowThread([&] { setStatus(words, percent); });
                                       },
                                       &cancel_, failure);
        const std::string result = r == 0 ? "已卸载:" + app.name : "卸载失败:" + AppErrorWords(r, failure);
        AppendLog(kLogSource, result);
        ui::runOnWindowThread([&] {
            if (r == 0) {
                apps_.erase(std::remove_if(apps_.begin(), apps_.end(),
                                           [&](const AppRecord &a) { return a.bundleId == app.bundleId; }),
                            apps_.end());
                if (const int shown = 列表_应用.rowOfKey(app.bundleId); shown >= 0) {
                    列表_应用.removeRow(shown);
                    --shownCount_;
                }
                showCount();
            }
            setStatus(result, r == 0 ? 100 : -1);
        });
    });
}

void AppManagerWindow::exportList(const std::string &path)
{
    std::string error;
    if (platform::archive::writeFileWhole(path, AppListCsv(apps_), error)) {
        setStatus("应用列表已导出:" + path, -1);
    } else {
        setStatus("导出失败:" + error, -1);
        ui::messageBox("导出应用列表失败:" + error, ui::MessageIcon::Error, "导出应用列表");
    }
}

void OpenAppManager(uint32_t device, const std::string &phoneVersion, const std::string &deviceClass,
                    const std::string &deviceName)
{
    if (device == 0) {
        AppendLog(kLogSource, "没有已连接的设备，请连接设备后再操作");
        return;
    }
    delete gOpened;
    gOpened = new AppManagerWindow(device, phoneVersion, deviceClass, deviceName);
    gOpened->window.show();
    gOpened->refresh();
}

AppManagerWindow *OpenedAppManager() { return gOpened; }
