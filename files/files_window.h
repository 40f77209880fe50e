// The 照片与文件 window (its pages' controls start below the tab bar, which sits over the page's top): the phone's camera roll (照片: a grid by month, thumbnails loaded in the
// background and kept in a disk cache, 导出 with progress and 取消) and files in and out of apps
// (文件: apps that share documents, a folder view, download, upload, new folder, rename, delete; the
// phone's media area read-only). It acts on the device it was opened for; every phone operation runs
// on a job thread with a connection of its own, so the window never waits on the phone.
#pragma once

#include "files/app_icons.h"
#include "files/camera_roll.h"
#include "device/afc_connection.h"
#include "files/sharing_apps.h"
#include "platform/ui/controls.h"
#include "platform/ui/list_view.h"
#include "platform/ui/tab_control.h"
#include "platform/ui/thumbnail_grid.h"
#include "platform/ui/window.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ui = platform::ui;

class AfcConnection;

// One job thread at a time. start() refuses (false) while a job runs, so the window thread never
// waits for one; the job's work returns what to run with its result, which deliver hands to the
// window thread once the job counts as finished. cancel() asks the running job to stop.
class FilesJob {
public:
    ~FilesJob();
    bool start(std::function<std::function<void()>(const std::atomic<bool> &cancel)> work,
               std::function<void(std::function<void()>)> deliver);
    void cancel() { cancel_ = true; }
    void join();
    bool running() const { return running_; }

private:
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> running_{false};
};

class FilesWindow {
public:
    // deviceName: the device's name as the program keeps it (GB18030 bytes); udid names its cache.
    FilesWindow(uint32_t device, const std::string &deviceName, const std::string &udid);
    ~FilesWindow(); // cancels every job and waits for it
    FilesWindow(const FilesWindow &) = delete;
    FilesWindow &operator=(const FilesWindow &) = delete;

    ui::Window window{"FilesWindow", 800, 560, "照片与文件", 1};
    ui::TabControl 选择夹_照片与文件{window, "选择夹_照片与文件", {0, 0, 800, 560}, {{"照片", ""}, {"文件", ""}}};

    ui::TabPage &照片 = 选择夹_照片与文件.page(0);
    ui::Label 标签_照片统计{照片, "标签_照片统计", {8, 32, 600, 20}, "正在读取相机胶卷…", true};
    ui::ThumbnailGrid 网格_照片{照片, "网格_照片", {8, 56, 776, 400}};
    ui::CheckBox 选择框_保留文件夹{照片, "选择框_保留文件夹", {8, 464, 200, 22}, "保留手机上的文件夹", true};
    ui::CheckBox 选择框_HEIC另存JPEG{照片, "选择框_HEIC另存JPEG", {216, 464, 180, 22}, "HEIC 另存一份 JPEG"};
    ui::Button 按钮_全选{照片, "按钮_全选", {404, 462, 70, 26}, "全选"};
    ui::Button 按钮_导出所选{照片, "按钮_导出所选", {480, 462, 90, 26}, "导出所选"};
    ui::Button 按钮_导出全部{照片, "按钮_导出全部", {576, 462, 90, 26}, "导出全部"};
    ui::Button 按钮_取消导出{照片, "按钮_取消导出", {672, 462, 70, 26}, "取消"};
    ui::ProgressBar 进度条_导出{照片, "进度条_导出", {8, 494, 776, 16}};
    ui::Label 标签_导出进度{照片, "标签_导出进度", {8, 514, 776, 20}, "", true};

    ui::TabPage &文件 = 选择夹_照片与文件.page(1);
    ui::ListView 列表_应用{文件, "列表_应用", {8, 32, 200, 470}};
    ui::Label 标签_位置{文件, "标签_位置", {216, 32, 568, 20}, "", true};
    ui::ListView 列表_文件{文件, "列表_文件", {216, 56, 568, 410}};
    ui::Button 按钮_上一级{文件, "按钮_上一级", {216, 472, 64, 26}, "上一级"};
    ui::Button 按钮_下载{文件, "按钮_下载", {284, 472, 64, 26}, "下载"};
    ui::Button 按钮_上传文件{文件, "按钮_上传文件", {352, 472, 72, 26}, "上传文件"};
    ui::Button 按钮_上传文件夹{文件, "按钮_上传文件夹", {428, 472, 84, 26}, "上传文件夹"};
    ui::Button 按钮_新建文件夹{文件, "按钮_新建文件夹", {516, 472, 84, 26}, "新建文件夹"};
    ui::Button 按钮_重命名{文件, "按钮_重命名", {604, 472, 64, 26}, "重命名"};
    ui::Button 按钮_删除{文件, "按钮_删除", {672, 472, 64, 26}, "删除"};
    ui::Label 标签_文件状态{文件, "标签_文件状态", {216, 502, 490, 20}, "", true};
    ui::Button 按钮_取消传输{文件, "按钮_取消传输", {714, 498, 70, 26}, "取消"}; // a download or upload

    // Where the apps come from (ListSharingApps); tests give their own list.
    using AppsSource = std::function<int32_t(uint32_t device, std::vector<SharingApp> &apps)>;
    static void setAppsSource(AppsSource source);
    // Where app icons come from (the phone's home-screen icons); tests give their own.
    static void setIconSource(AppIconSource source);
    // Where thumbnails are kept (default ~/.cache/KelmTools/thumbnails, or $XDG_CACHE_HOME).
    static std::string thumbnailCacheFolder();

    // For tests: the camera roll as read, the rows of the folder view, and whether any job runs.
    const std::vector<CameraItem> &cameraItems() const { return items_; }
    bool busy() const;
    int thumbnailsShown() const { return thumbnailsShown_; }
    const std::string &currentPath() const { return path_; }

private:
    struct Row {
        std::string name; // UTF-8
        AfcEntryType type;
        uint64_t size = 0;
        int64_t modifiedNs = 0;
        std::string linkTarget;
        bool locked = false; // a folder the phone refuses to show
    };
    struct Place {
        int appRow = -1;      // 0: the media area, 1.. : apps_[appRow - 1]
        bool readOnly = true;
    };

    void layOut(int width, int height);
    void startCameraRoll();
    void showCameraRoll(std::vector<CameraItem> items);
    void wantThumbnails(const std::vector<int> &tiles);
    void thumbnailLoop();
    void exportItems(const std::vector<int> &tiles);
    void showExportButtons(bool exporting);

    void loadApps();
    // Fetches the listed apps' icons on a thread of its own; each is shown as it comes.
    void loadAppIcons();
    void openPlace(int appRow);
    void listFolder(const std::string &path);
    void showFolder(const std::string &path, std::vector<Row> rows, int32_t result);
    void openSelected();
    void goUp();
    void download();
    void upload(bool folder);
    void newFolder();
    void renameSelected();
    // A new folder (from empty) or a new name for the entry from, as the user typed it (GBK); the
    // status line then starts with failure or success.
    void nameEntry(const std::string &from, const std::string &typed, const std::string &failure,
                   const std::string &success);
    void deleteSelected();
    void updateFileButtons();
    // A download or upload started (true) or ended (false): 取消 is offered while it runs.
    void showTransfer(bool running);
    // The bundle id of the place shown (empty: the media area), read on the window thread and handed
    // to the job, which opens its connection with it.
    std::string placeBundle() const;
    int32_t openConnection(std::unique_ptr<AfcConnection> &afc, const std::string &bundle) const;
    std::string childPath(const std::string &name) const;
    // Posts task to the window thread; it does nothing once the window is gone.
    void post(std::function<void()> task);
    bool startJob(FilesJob &job, std::function<std::function<void()>(const std::atomic<bool> &)> work);

    const uint32_t device_;
    const std::string udid_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // 照片
    std::vector<CameraItem> items_;
    FilesJob photoJob_;     // the scan, then exports
    std::thread thumbThread_;
    std::mutex thumbMutex_;
    std::condition_variable thumbWake_;
    std::deque<int> thumbWanted_;
    bool thumbStop_ = false;
    std::vector<CameraItem> thumbItems_; // the job's copy, under thumbMutex_
    int thumbnailsShown_ = 0;
    bool exporting_ = false;

    // 文件
    std::vector<SharingApp> apps_;
    std::thread iconThread_;
    std::atomic<bool> iconStop_{false};
    std::atomic<bool> iconsLoading_{false}; // counts as busy: a window is let go only once it is done
    FilesJob fileJob_;
    Place place_;
    std::string path_;
    std::vector<Row> rows_;
    std::string afterListing_; // shown instead of the count once the next listing arrives
};

// The click of 按钮_照片与文件: opens (or raises) the window for device. Window thread.
void OpenFilesWindow(uint32_t device, const std::string &deviceName, const std::string &udid);
// The window opened last, nullptr when none is open (tests).
FilesWindow *OpenedFilesWindow();
void CloseFilesWindows();
