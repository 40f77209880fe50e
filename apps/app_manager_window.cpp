// The 应用管理 window and its jobs: listing, installing (check, upload, install), removing, exporting.
#include "apps/app_manager_window.h"

#include "apps/ipa_check.h"
#include "device/afc_connection.h"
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

namespace {

constexpr char kLogSource[] = "应用管理";
constexpr char kStagingFolder[] = "PublicStaging";
// Our staged packages carry this prefix, so what an interrupted install left behind is found and
// removed at the next listing of that phone, and nobody else's files are touched.
constexpr char kStagedPrefix[] = "kelm-";
constexpr uint64_t kUploadBlock = 4 * 1024 * 1024;
// The upload tells the window at most this often: a hand-off per block would make the job wait for
// the window thread at every block.
constexpr std::chrono::milliseconds kProgressEvery{100};

AppManagerWindow *gOpened = nullptr;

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
    : device_(device), phoneVersion_(std::move(phoneVersion)), deviceClass_(std::move(deviceClass))
{
    if (!deviceName.empty())
        window.setCaption("应用管理 - " + deviceName);
    列表_应用.addColumn("名称", 220);
    列表_应用.addColumn("版本", 110);
    列表_应用.addColumn("应用标识", 300);
    列表_应用.addColumn("占用空间", 110);
    列表_应用.addColumn("状态", 140);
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
    window.onCloseRequest([this] { cancel(); });
}

AppManagerWindow::~AppManagerWindow()
{
    // The job reports through runOnWindowThread: it is cancelled and the window thread keeps handling
    // events until it has ended, never blocking on it.
    cancel_ = 1;
    while (busy_.load())
        ui::Application::processEvents();
    if (worker_.joinable())
        worker_.join();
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

void AppManagerWindow::showRows()
{
    const std::string needle = lowerAscii(编辑框_搜索.caption());
    列表_应用.clear();
    shown_.clear();
    for (int i = 0; i < static_cast<int>(apps_.size()); ++i) {
        const AppRecord &app = apps_[static_cast<size_t>(i)];
        if (!needle.empty() && lowerAscii(app.name).find(needle) == std::string::npos &&
            lowerAscii(app.bundleId).find(needle) == std::string::npos)
            continue;
        列表_应用.addRow({app.name, app.version, app.bundleId, sizeText(app), stateText(app)});
        shown_.push_back(i);
    }
    标签_数量.setCaption(needle.empty() ? "共 " + std::to_string(apps_.size()) + " 个应用"
                                        : "找到 " + std::to_string(shown_.size()) + " 个,共 " +
                                              std::to_string(apps_.size()) + " 个应用");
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

// Removes the packages an earlier job of this program left in PublicStaging (cancelled, failed, or
// cut short by a phone that left or a program that ended).
void AppManagerWindow::removeLeftStagedFiles()
{
    std::unique_ptr<AfcConnection> afc;
    if (AfcConnection::openMedia(device_, afc) != 0)
        return;
    std::vector<std::string> names;
    if (afc->list(kStagingFolder, names) != 0)
        return;
    for (const std::string &name : names)
        if (name.rfind(kStagedPrefix, 0) == 0)
            afc->remove(std::string(kStagingFolder) + "/" + name);
}

void AppManagerWindow::refresh()
{
    startJob([this] {
        removeLeftStagedFiles();
        ui::runOnWindowThread([this] {
            apps_.clear();
            showRows();
            setStatus("正在读取应用列表…", 0);
        });
        // First the names as the pages come, then the sizes, which a phone computes slowly.
        std::vector<AppRecord> all;
        const auto collect = [&](bool sizes) {
            return BrowseApps(device_, false, sizes, [&](const std::vector<AppRecord> &page, int64_t, int64_t total) {
                all.insert(all.end(), page.begin(), page.end());
                const int percent = total > 0 ? static_cast<int>(100 * static_cast<int64_t>(all.size()) / total) : -1;
                ui::runOnWindowThread([&] {
                    apps_ = all;
                    showRows();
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
                apps_ = all;
                showRows();
                setStatus("已读取 " + std::to_string(all.size()) + " 个应用", 100);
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
            // The staged package is removed now whatever happened; if the phone is gone, the next
            // listing of that phone removes it.
            std::unique_ptr<AfcConnection> cleanup;
            if (AfcConnection::openMedia(device_, cleanup) == 0)
                cleanup->remove(staged);
        }
        AppendLog(kLogSource, result);
        ui::runOnWindowThread([&] { setStatus(result, installed ? 100 : -1); });
        if (installed) {
            std::vector<AppRecord> all;
            BrowseApps(device_, false, true, [&](const std::vector<AppRecord> &page, int64_t, int64_t) {
                all.insert(all.end(), page.begin(), page.end());
                return true;
            }, &cancel_);
            // Only the rows that are new: rebuilding a list of hundreds of rows would hold the window.
            ui::runOnWindowThread([&] {
                for (const AppRecord &app : all) {
                    const bool known = std::any_of(apps_.begin(), apps_.end(),
                                                   [&](const AppRecord &a) { return a.bundleId == app.bundleId; });
                    if (known)
                        continue;
                    apps_.push_back(app);
                    shown_.push_back(static_cast<int>(apps_.size()) - 1);
                    列表_应用.addRow({app.name, app.version, app.bundleId, sizeText(app), stateText(app)});
                }
                标签_数量.setCaption("共 " + std::to_string(apps_.size()) + " 个应用");
            });
        } else {
            ui::messageBox(result, ui::MessageIcon::Warning, "安装IPA");
        }
    });
}

void AppManagerWindow::uninstall()
{
    const int row = 列表_应用.selectedRow();
    if (busy_.load() || row < 0 || row >= static_cast<int>(shown_.size()))
        return;
    const AppRecord app = apps_[static_cast<size_t>(shown_[static_cast<size_t>(row)])];
    if (!ui::askYesNo("确定要从手机上删除“" + app.name + "”(" + app.bundleId + ")吗?\n应用和它的数据都会被删除。",
                      "卸载应用"))
        return;
    startJob([this, app] {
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
                showRows();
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
