// The 照片与文件 window (see files_window.h). Handlers run on the window thread and only start jobs;
// jobs talk to the phone on connections of their own and hand their results back with
// postToWindowThread, never waiting for the window, so closing the window can wait for them.
#include "files/files_window.h"

#include "device/afc_connection.h"
#include "device/app_services.h"
#include "device/result_codes.h"
#include "files/files_text.h"
#include "files/photo_export.h"
#include "files/thumbnail_cache.h"
#include "platform/image/image.h"
#include "platform/text/text.h"
#include "platform/ui/choice_dialogs.h"
#include "platform/ui/control.h"
#include "platform/ui/question_box.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

constexpr int kThumbEdge = 112;

FilesWindow::AppsSource &appsSource()
{
    static FilesWindow::AppsSource source = ListSharingApps;
    return source;
}

AppIconSource &iconSource()
{
    static AppIconSource source = CopyAppIcon;
    return source;
}

std::vector<std::unique_ptr<FilesWindow>> &openWindows()
{
    static std::vector<std::unique_ptr<FilesWindow>> windows;
    return windows;
}

std::string shown(const std::string &utf8) { return DeviceTextForDisplay(utf8); }

} // namespace

// ---- FilesJob ----

FilesJob::~FilesJob()
{
    cancel();
    join();
}

void FilesJob::join()
{
    if (thread_.joinable())
        thread_.join();
}

bool FilesJob::start(std::function<std::function<void()>(const std::atomic<bool> &cancel)> work,
                     std::function<void(std::function<void()>)> deliver)
{
    if (running_)
        return false; // the window thread never waits for a job
    join();           // finished: returns at once
    cancel_ = false;
    running_ = true;
    thread_ = std::thread([this, work = std::move(work), deliver = std::move(deliver)] {
        std::function<void()> done = work(cancel_);
        // The job counts as finished before its result is handed over, so what the result starts
        // (a listing after an upload) can start.
        running_ = false;
        if (done)
            deliver(std::move(done));
    });
    return true;
}

// ---- the window ----

void FilesWindow::setAppsSource(AppsSource source) { appsSource() = source ? std::move(source) : ListSharingApps; }

void FilesWindow::setIconSource(AppIconSource source) { iconSource() = source ? std::move(source) : CopyAppIcon; }

std::string FilesWindow::thumbnailCacheFolder() { return ThumbnailCacheFolder(); }

FilesWindow::FilesWindow(uint32_t device, const std::string &deviceName, const std::string &udid)
    : device_(device), udid_(udid)
{
    if (!deviceName.empty())
        window.setCaption(std::string("照片与文件 - ") + deviceName);
    window.onResize([this](int w, int h) { layOut(w, h); });
    window.onCloseRequest([this] {
        photoJob_.cancel();
        fileJob_.cancel();
        iconStop_ = true;
    });
    进度条_导出.setRange(0, 1000);
    showExportButtons(false);
    按钮_全选.onClick([this] { 网格_照片.selectAll(); });
    按钮_导出所选.onClick([this] { exportItems(网格_照片.selection()); });
    按钮_导出全部.onClick([this] {
        std::vector<int> all(items_.size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = static_cast<int>(i);
        exportItems(all);
    });
    按钮_取消导出.onClick([this] { photoJob_.cancel(); });
    网格_照片.onWantPictures([this](const std::vector<int> &tiles) { wantThumbnails(tiles); });
    网格_照片.onSelectionChanged([this] { 按钮_导出所选.setEnabled(!exporting_ && !网格_照片.selection().empty()); });

    列表_应用.addColumn("位置", 190);
    列表_应用.setIconSize(24);
    列表_文件.addColumn("名称", 260);
    列表_文件.addColumn("大小", 90);
    列表_文件.addColumn("修改时间", 130);
    列表_文件.addColumn("类型", 80);
    列表_应用.onPress([this] { openPlace(列表_应用.selectedRow()); });
    列表_文件.onActivate([this] { openSelected(); });
    列表_文件.onPress([this] { updateFileButtons(); });
    按钮_上一级.onClick([this] { goUp(); });
    按钮_下载.onClick([this] { download(); });
    按钮_上传文件.onClick([this] { upload(false); });
    按钮_上传文件夹.onClick([this] { upload(true); });
    按钮_新建文件夹.onClick([this] { newFolder(); });
    按钮_重命名.onClick([this] { renameSelected(); });
    按钮_删除.onClick([this] { deleteSelected(); });
    按钮_取消传输.onClick([this] { fileJob_.cancel(); });
    按钮_取消传输.setEnabled(false);
    updateFileButtons();

    thumbThread_ = std::thread([this] { thumbnailLoop(); });
    startCameraRoll();
    loadApps();
}

FilesWindow::~FilesWindow()
{
    *alive_ = false;
    photoJob_.cancel();
    fileJob_.cancel();
    iconStop_ = true;
    {
        std::lock_guard lock(thumbMutex_);
        thumbStop_ = true;
    }
    thumbWake_.notify_all();
    if (thumbThread_.joinable())
        thumbThread_.join();
    photoJob_.join();
    fileJob_.join();
    if (iconThread_.joinable())
        iconThread_.join();
}

bool FilesWindow::busy() const { return photoJob_.running() || fileJob_.running() || iconsLoading_; }

bool FilesWindow::startJob(FilesJob &job, std::function<std::function<void()>(const std::atomic<bool> &)> work)
{
    return job.start(std::move(work), [this](std::function<void()> done) { post(std::move(done)); });
}

void FilesWindow::post(std::function<void()> task)
{
    ui::postToWindowThread([alive = alive_, task = std::move(task)] {
        if (*alive)
            task();
    });
}

void FilesWindow::layOut(int w, int h)
{
    选择夹_照片与文件.move(0, 0);
    选择夹_照片与文件.setWidth(w);
    选择夹_照片与文件.setHeight(h);
    // The pages are as large as the tab control, the tab bar over their top; the controls keep 8 px
    // from the edges and grow with the window.
    const int pw = std::max(480, w), ph = std::max(360, h);
    标签_照片统计.setWidth(pw - 16);
    网格_照片.setWidth(pw - 16);
    网格_照片.setHeight(ph - 56 - 80);
    const int bottom = 56 + 网格_照片.height();
    for (ui::Control *c : std::initializer_list<ui::Control *>{&选择框_保留文件夹, &选择框_HEIC另存JPEG, &按钮_全选,
                                                               &按钮_导出所选, &按钮_导出全部, &按钮_取消导出})
        c->setTop(bottom + 8);
    进度条_导出.setTop(bottom + 38);
    进度条_导出.setWidth(pw - 16);
    标签_导出进度.setTop(bottom + 56);
    标签_导出进度.setWidth(pw - 16);

    列表_应用.setHeight(ph - 32 - 8);
    列表_文件.setWidth(pw - 224);
    列表_文件.setHeight(ph - 56 - 62);
    标签_位置.setWidth(pw - 224);
    const int fileBottom = 56 + 列表_文件.height();
    for (ui::Control *c : std::initializer_list<ui::Control *>{&按钮_上一级, &按钮_下载, &按钮_上传文件, &按钮_上传文件夹,
                                                               &按钮_新建文件夹, &按钮_重命名, &按钮_删除})
        c->setTop(fileBottom + 6);
    标签_文件状态.setTop(fileBottom + 36);
    标签_文件状态.setWidth(pw - 224 - 78);
    按钮_取消传输.move(pw - 8 - 70, fileBottom + 32);
}

std::string FilesWindow::placeBundle() const
{
    return place_.appRow <= 0 ? std::string() : apps_[static_cast<size_t>(place_.appRow - 1)].bundleId;
}

int32_t FilesWindow::openConnection(std::unique_ptr<AfcConnection> &afc, const std::string &bundle) const
{
    if (bundle.empty())
        return AfcConnection::openMedia(device_, afc);
    return AfcConnection::openApp(device_, bundle, false, afc);
}

// ---- 照片 ----

void FilesWindow::startCameraRoll()
{
    startJob(photoJob_, [this](const std::atomic<bool> &cancel) {
        std::unique_ptr<AfcConnection> afc;
        int32_t r = AfcConnection::openMedia(device_, afc);
        std::vector<CameraItem> items;
        if (r == 0)
            r = ReadCameraRoll(*afc, items, cancel);
        return [this, r, items = std::move(items)]() mutable {
            if (r != 0) {
                标签_照片统计.setCaption(std::string("无法读取相机胶卷: ") + FilesErrorText(r));
                return;
            }
            showCameraRoll(std::move(items));
        };
    });
}

void FilesWindow::showCameraRoll(std::vector<CameraItem> items)
{
    items_ = std::move(items);
    {
        std::lock_guard lock(thumbMutex_);
        thumbItems_ = items_;
        thumbWanted_.clear();
    }
    uint64_t bytes = 0;
    std::vector<ui::ThumbnailGrid::Tile> tiles;
    for (const CameraItem &item : items_) {
        bytes += item.totalSize();
        std::string badge;
        if (item.livePhoto)
            badge = "实况";
        else if (item.kind == MediaKind::Mov || item.kind == MediaKind::Mp4)
            badge = "视频";
        tiles.push_back({shown(item.file.name), badge});
    }
    std::vector<ui::ThumbnailGrid::Section> sections;
    for (const MonthGroup &g : GroupByMonth(items_)) {
        ui::ThumbnailGrid::Section s;
        s.title = std::to_string(g.year) + "年" + std::to_string(g.month) + "月  (" + std::to_string(g.items.size()) +
                  " 项, " + SizeText(g.bytes) + ")";
        for (size_t i : g.items)
            s.tiles.push_back(static_cast<int>(i));
        sections.push_back(std::move(s));
    }
    标签_照片统计.setCaption(items_.empty() ? std::string("相机胶卷中没有照片或视频")
                                           : "共 " + std::to_string(items_.size()) + " 项, " + SizeText(bytes));
    网格_照片.setContents(std::move(sections), std::move(tiles));
    showExportButtons(false);
}

void FilesWindow::wantThumbnails(const std::vector<int> &tiles)
{
    {
        std::lock_guard lock(thumbMutex_);
        // The newest wish comes first: what is on screen now matters more than what was.
        thumbWanted_.assign(tiles.begin(), tiles.end());
    }
    thumbWake_.notify_all();
}

void FilesWindow::thumbnailLoop()
{
    std::unique_ptr<AfcConnection> afc;
    ThumbnailCache cache(ThumbnailCacheFolder(), udid_);
    for (;;) {
        CameraItem item;
        int tile = -1;
        {
            std::unique_lock lock(thumbMutex_);
            thumbWake_.wait(lock, [this] { return thumbStop_ || !thumbWanted_.empty(); });
            if (thumbStop_)
                return;
            tile = thumbWanted_.front();
            thumbWanted_.pop_front();
            if (tile < 0 || tile >= static_cast<int>(thumbItems_.size()))
                continue;
            item = thumbItems_[static_cast<size_t>(tile)];
        }
        platform::image::Picture picture;
        if (!cache.load(item, picture)) {
            if (!afc && AfcConnection::openMedia(device_, afc) != 0) {
                afc.reset();
                continue;
            }
            if (!MakeItemThumbnail(*afc, item, kThumbEdge, picture)) {
                // A connection that broke is opened again for the next one.
                uint64_t total = 0, free = 0;
                if (afc->space(total, free) != 0)
                    afc.reset();
                continue;
            }
            cache.store(item, picture);
        }
        post([this, tile, picture = std::move(picture)] {
            if (!网格_照片.hasPicture(tile)) {
                网格_照片.setPicture(tile, picture);
                ++thumbnailsShown_;
            }
        });
    }
}

void FilesWindow::showExportButtons(bool exporting)
{
    exporting_ = exporting;
    按钮_取消导出.setEnabled(exporting);
    按钮_导出全部.setEnabled(!exporting && !items_.empty());
    按钮_导出所选.setEnabled(!exporting && !网格_照片.selection().empty());
    按钮_全选.setEnabled(!items_.empty());
}

void FilesWindow::exportItems(const std::vector<int> &tiles)
{
    if (tiles.empty() || exporting_)
        return;
    const std::optional<std::string> target = ui::askFolder(window, "导出到文件夹");
    if (!target)
        return;
    std::vector<ExportFile> files;
    for (int t : tiles) {
        const CameraItem &item = items_[static_cast<size_t>(t)];
        files.push_back({item.devicePath(), item.file.folder, item.file.name, item.file.size, item.file.modifiedNs});
        if (item.livePhoto)
            files.push_back({"/DCIM/" + item.video.folder + "/" + item.video.name, item.video.folder, item.video.name,
                             item.video.size, item.video.modifiedNs});
    }
    ExportOptions options;
    options.targetFolder = *target;
    options.keepFolders = 选择框_保留文件夹.isTicked();
    options.heicAsJpeg = 选择框_HEIC另存JPEG.isTicked();
    showExportButtons(true);
    进度条_导出.setPosition(0);
    标签_导出进度.setCaption("正在导出…");
    const bool started = startJob(photoJob_, [this, files = std::move(files), options](const std::atomic<bool> &cancel) {
        std::unique_ptr<AfcConnection> afc;
        ExportResult result;
        const int32_t opened = AfcConnection::openMedia(device_, afc);
        if (opened != 0) {
            // Not connected, locked, gone: the code tells which.
            result.outcome = ExportOutcome::Failed;
            result.problem = ExportProblem::PhoneError;
            result.code = opened;
        } else {
            result = ExportFiles(
                *afc, files, options,
                [this](const ExportProgress &p) {
                    post([this, p] {
                        进度条_导出.setPosition(p.bytesTotal ? static_cast<int>(p.bytesDone * 1000 / p.bytesTotal) : 0);
                        标签_导出进度.setCaption(ExportProgressText(p));
                    });
                },
                cancel,
                [](const std::string &heic, const std::string &jpeg) {
                    return platform::image::ConvertHeicToJpeg(heic, jpeg);
                });
        }
        return [this, result] {
            标签_导出进度.setCaption(ExportResultText(result));
            if (result.outcome == ExportOutcome::Done)
                进度条_导出.setPosition(1000);
            showExportButtons(false);
        };
    });
    if (!started)
        showExportButtons(false);
}

// ---- 文件 ----

void FilesWindow::loadApps()
{
    列表_应用.clear();
    列表_应用.addRow({"手机媒体区(只读)"});
    startJob(fileJob_, [this](const std::atomic<bool> &) {
        std::vector<SharingApp> apps;
        const int32_t r = appsSource()(device_, apps);
        return [this, r, apps = std::move(apps)] {
            apps_ = apps;
            for (const SharingApp &a : apps_)
                列表_应用.addRow({shown(a.name)});
            if (r != 0)
                标签_文件状态.setCaption(std::string("无法列出共享文件的应用: ") + FilesErrorText(r));
            else if (apps_.empty())
                标签_文件状态.setCaption("手机上没有开启文件共享的应用");
            loadAppIcons();
        };
    });
}

void FilesWindow::loadAppIcons()
{
    if (apps_.empty() || iconThread_.joinable())
        return;
    std::vector<std::string> ids;
    for (const SharingApp &a : apps_)
        ids.push_back(a.bundleId);
    iconsLoading_ = true;
    iconThread_ = std::thread([this, ids = std::move(ids), source = iconSource()] {
        const AppIconCache cache(AppIconCacheFolder(), udid_);
        LoadAppIcons(device_, ids, cache, source, iconStop_, [this](size_t index, const std::string &png) {
            // Row 0 is the media area; the apps follow in their order.
            post([this, row = static_cast<int>(index) + 1, png] { 列表_应用.setCellIcon(row, 0, png); });
        });
        iconsLoading_ = false;
    });
}

std::string FilesWindow::childPath(const std::string &name) const
{
    return path_ == "/" ? "/" + name : path_ + "/" + name;
}

void FilesWindow::openPlace(int appRow)
{
    if (appRow < 0 || fileJob_.running())
        return;
    place_.appRow = appRow;
    place_.readOnly = appRow == 0;
    listFolder(appRow == 0 ? "/" : "/Documents");
}

void FilesWindow::listFolder(const std::string &path)
{
    标签_文件状态.setCaption("正在读取…");
    startJob(fileJob_, [this, bundle = placeBundle(), path](const std::atomic<bool> &cancel) {
        std::unique_ptr<AfcConnection> afc;
        int32_t r = openConnection(afc, bundle);
        std::vector<Row> rows;
        std::vector<std::string> names;
        if (r == 0)
            r = afc->list(path, names);
        for (size_t i = 0; r == 0 && i < names.size() && !cancel; ++i) {
            AfcEntryInfo info;
            Row row{names[i], AfcEntryType::Other, 0, 0, {}, false};
            const std::string child = path == "/" ? "/" + names[i] : path + "/" + names[i];
            const int32_t stated = afc->info(child, info);
            if (stated == kAfcPermissionDenied) {
                row.type = AfcEntryType::Directory;
                row.locked = true;
            } else if (stated != 0) {
                continue; // vanished meanwhile
            } else {
                row.type = info.type;
                row.size = info.size;
                row.modifiedNs = info.modifiedNs;
                row.linkTarget = info.linkTarget;
            }
            // A phone gives the info of a folder it refuses to list: a look inside tells (only in
            // folders of a few entries, such as the media area's top, to keep big folders fast).
            std::vector<std::string> inside;
            if (row.type == AfcEntryType::Directory && !row.locked && names.size() <= 200 &&
                afc->list(child, inside) == kAfcPermissionDenied)
                row.locked = true;
            rows.push_back(std::move(row));
        }
        std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
            const bool af = a.type == AfcEntryType::Directory, bf = b.type == AfcEntryType::Directory;
            return af != bf ? af : a.name < b.name;
        });
        return [this, path, rows = std::move(rows), r]() mutable { showFolder(path, std::move(rows), r); };
    });
}

void FilesWindow::showFolder(const std::string &path, std::vector<Row> rows, int32_t result)
{
    if (result == kAppNotSharedError) {
        列表_文件.clear();
        rows_.clear();
        标签_位置.setCaption("");
        标签_文件状态.setCaption("这个应用没有开启文件共享(iTunes 文件共享),电脑无法访问它的文稿。");
        place_.appRow = -1;
        updateFileButtons();
        return;
    }
    if (result == kAfcPermissionDenied) {
        标签_文件状态.setCaption("手机不允许查看这个文件夹(已锁定)");
        return;
    }
    if (result != 0) {
        标签_文件状态.setCaption(std::string("无法读取文件夹: ") + FilesErrorText(result));
        return;
    }
    path_ = path;
    rows_ = std::move(rows);
    列表_文件.clear();
    for (const Row &r : rows_) {
        std::string type;
        if (r.locked)
            type = "已锁定";
        else if (r.type == AfcEntryType::Directory)
            type = "文件夹";
        else if (r.type == AfcEntryType::Link)
            type = "链接";
        else
            type = "文件";
        std::string name = shown(r.name);
        if (r.locked)
            name = "[锁] " + name;
        if (r.type == AfcEntryType::Link)
            name += " -> " + shown(r.linkTarget);
        列表_文件.addRow({name, r.type == AfcEntryType::File ? SizeText(r.size) : std::string(),
                         r.modifiedNs ? DateTimeText(r.modifiedNs) : std::string(), type});
    }
    const std::string where = place_.appRow <= 0 ? std::string("手机媒体区(只读)")
                                                 : shown(apps_[static_cast<size_t>(place_.appRow - 1)].name);
    标签_位置.setCaption(where + "  " + shown(path_));
    标签_文件状态.setCaption(afterListing_.empty() ? std::to_string(rows_.size()) + " 项" : afterListing_);
    afterListing_.clear();
    updateFileButtons();
}

void FilesWindow::updateFileButtons()
{
    const bool open = place_.appRow >= 0 && !path_.empty();
    const int sel = 列表_文件.selectedRow();
    const bool row = open && sel >= 0 && sel < static_cast<int>(rows_.size());
    const bool writable = open && !place_.readOnly;
    按钮_上一级.setEnabled(open && path_ != "/" && path_ != "/Documents");
    按钮_下载.setEnabled(row && !rows_[static_cast<size_t>(sel)].locked &&
                        rows_[static_cast<size_t>(sel)].type != AfcEntryType::Link);
    按钮_上传文件.setEnabled(writable);
    按钮_上传文件夹.setEnabled(writable);
    按钮_新建文件夹.setEnabled(writable);
    按钮_重命名.setEnabled(writable && row);
    按钮_删除.setEnabled(writable && row);
}

void FilesWindow::openSelected()
{
    const int sel = 列表_文件.selectedRow();
    if (sel < 0 || sel >= static_cast<int>(rows_.size()) || fileJob_.running())
        return;
    const Row &r = rows_[static_cast<size_t>(sel)];
    if (r.locked) {
        标签_文件状态.setCaption("手机不允许查看这个文件夹(已锁定)");
    } else if (r.type == AfcEntryType::Link) {
        标签_文件状态.setCaption("这是手机上的链接,指向 " + shown(r.linkTarget) + ",不跟随打开");
    } else if (r.type == AfcEntryType::Directory) {
        listFolder(childPath(r.name));
    }
}

void FilesWindow::goUp()
{
    if (path_.empty() || path_ == "/" || fileJob_.running())
        return;
    const size_t slash = path_.rfind('/');
    listFolder(slash == 0 ? "/" : path_.substr(0, slash));
}

void FilesWindow::download()
{
    const int sel = 列表_文件.selectedRow();
    if (sel < 0 || sel >= static_cast<int>(rows_.size()) || fileJob_.running())
        return;
    const Row row = rows_[static_cast<size_t>(sel)];
    const std::optional<std::string> target = ui::askFolder(window, "下载到文件夹");
    if (!target)
        return;
    const std::string from = childPath(row.name);
    标签_文件状态.setCaption("正在下载…");
    showTransfer(true);
    const bool started = startJob(fileJob_, [this, bundle = placeBundle(), row, from, target = *target](const std::atomic<bool> &cancel) {
        std::unique_ptr<AfcConnection> afc;
        ExportResult result;
        int32_t r = openConnection(afc, bundle);
        if (r == 0) {
            std::vector<ExportFile> files;
            r = CollectDeviceFiles(*afc, from, row.type == AfcEntryType::Directory ? row.name : std::string(), files,
                                   cancel);
            ExportOptions options;
            options.targetFolder = target;
            options.keepFolders = true;
            if (r == 0)
                result = ExportFiles(
                    *afc, files, options,
                    [this](const ExportProgress &p) {
                        post([this, p] { 标签_文件状态.setCaption(ExportProgressText(p)); });
                    },
                    cancel);
        }
        return [this, r, result] {
            showTransfer(false);
            标签_文件状态.setCaption(r != 0 ? std::string("下载失败: ") + FilesErrorText(r)
                                            : ExportResultText(result, CopyKind::Download));
        };
    });
    if (!started)
        showTransfer(false);
}

void FilesWindow::showTransfer(bool running) { 按钮_取消传输.setEnabled(running); }

void FilesWindow::upload(bool folder)
{
    if (place_.readOnly || fileJob_.running())
        return;
    std::vector<std::string> sources;
    if (folder) {
        const std::optional<std::string> chosen = ui::askFolder(window, "上传文件夹");
        if (!chosen)
            return;
        sources.push_back(*chosen);
    } else {
        const std::optional<std::vector<std::string>> chosen = ui::askFiles(window, "上传文件");
        if (!chosen)
            return;
        sources = *chosen;
    }
    const std::string into = path_;
    标签_文件状态.setCaption("正在上传…");
    showTransfer(true);
    const bool started = startJob(fileJob_, [this, bundle = placeBundle(), sources, into](const std::atomic<bool> &cancel) {
        std::unique_ptr<AfcConnection> afc;
        UploadResult result;
        const int32_t r = openConnection(afc, bundle);
        if (r == 0)
            result = UploadFiles(*afc, sources, into,
                                 [this](const ExportProgress &p) {
                                     post([this, p] { 标签_文件状态.setCaption(ExportProgressText(p)); });
                                 },
                                 cancel);
        else
            result.code = r;
        return [this, into, result] {
            showTransfer(false);
            afterListing_ = UploadResultText(result);
            listFolder(into);
        };
    });
    if (!started)
        showTransfer(false);
}

void FilesWindow::newFolder()
{
    if (place_.readOnly || fileJob_.running())
        return;
    const std::optional<std::string> name = ui::askText(window, "新建文件夹", "文件夹名称:", "新建文件夹");
    if (name)
        nameEntry({}, *name, "新建文件夹失败: ", "已新建文件夹: ");
}

void FilesWindow::renameSelected()
{
    const int sel = 列表_文件.selectedRow();
    if (place_.readOnly || sel < 0 || sel >= static_cast<int>(rows_.size()) || fileJob_.running())
        return;
    const std::string current = rows_[static_cast<size_t>(sel)].name;
    const std::optional<std::string> name = ui::askText(window, "重命名", "新名称:", shown(current));
    if (name)
        nameEntry(current, *name, "重命名失败: ", "已重命名为: ");
}

void FilesWindow::nameEntry(const std::string &from, const std::string &typed, const std::string &failure,
                            const std::string &success)
{
    const std::string utf8 = NameFromUser(typed);
    if (utf8.empty()) {
        标签_文件状态.setCaption("名称不能为空,也不能含有 / 或只是 . 和 ..");
        return;
    }
    const std::string source = from.empty() ? std::string() : childPath(from), to = childPath(utf8), here = path_;
    startJob(fileJob_, [this, bundle = placeBundle(), source, to, here, failure,
                        done = success + shown(utf8)](const std::atomic<bool> &) {
        std::unique_ptr<AfcConnection> afc;
        int32_t r = openConnection(afc, bundle);
        // Never replace what has that name (and the phone answers success for a folder that is there).
        AfcEntryInfo existing;
        if (r == 0 && afc->info(to, existing) == 0)
            r = kAfcExists;
        if (r == 0)
            r = source.empty() ? afc->makeDirectory(to) : afc->rename(source, to);
        return [this, r, here, failure, done] {
            afterListing_ = r != 0 ? failure + FilesErrorText(r) : done;
            listFolder(here);
        };
    });
}

void FilesWindow::deleteSelected()
{
    const int sel = 列表_文件.selectedRow();
    if (place_.readOnly || sel < 0 || sel >= static_cast<int>(rows_.size()) || fileJob_.running())
        return;
    const Row row = rows_[static_cast<size_t>(sel)];
    const std::string question = "确定要从手机上删除 \"" + shown(row.name) + "\"" +
                                 (row.type == AfcEntryType::Directory ? std::string(" 及其中的全部内容") : std::string()) +
                                 " 吗?此操作无法撤销。";
    if (!ui::askYesNo(question, "删除"))
        return;
    const std::string path = childPath(row.name), here = path_;
    const bool folder = row.type == AfcEntryType::Directory;
    startJob(fileJob_, [this, bundle = placeBundle(), path, here, folder,
                        done = "已删除: " + shown(row.name)](const std::atomic<bool> &) {
        std::unique_ptr<AfcConnection> afc;
        int32_t r = openConnection(afc, bundle);
        if (r == 0)
            r = folder ? afc->removeAll(path) : afc->remove(path);
        return [this, r, here, done] {
            afterListing_ = r != 0 ? std::string("删除失败: ") + FilesErrorText(r) : done;
            listFolder(here);
        };
    });
}

// ---- opening ----

void OpenFilesWindow(uint32_t device, const std::string &deviceName, const std::string &udid)
{
    auto &windows = openWindows();
    // A window closed by its title bar is let go here, at the next opening (its jobs have stopped).
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [](const auto &w) { return !w->window.isVisible() && !w->busy(); }),
                  windows.end());
    windows.push_back(std::make_unique<FilesWindow>(device, deviceName, udid));
    windows.back()->window.show();
    windows.back()->window.raise();
}

FilesWindow *OpenedFilesWindow() { return openWindows().empty() ? nullptr : openWindows().back().get(); }

void CloseFilesWindows() { openWindows().clear(); }
