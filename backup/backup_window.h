// The 备份与恢复 window, opened by 按钮_备份与恢复 on the 设备控制 page for the device the main window
// shows: the backups on this computer, 立即备份 with progress and 取消, 恢复 (with a confirmation, and
// the password of an encrypted backup, asked for and never kept), 删除, the backup folder, and
// 更改加密 to turn the phone's backup encryption on or off (the password asked for, never kept).
#pragma once

#include "backup/backup_job.h"
#include "backup/backup_list.h"

#include "platform/ui/controls.h"
#include "platform/ui/list_view.h"
#include "platform/ui/timer.h"
#include "platform/ui/window.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct MainWindow;
namespace ui = platform::ui;

struct BackupWindow {
    BackupWindow(uint32_t handle, std::string udid, std::string deviceLine);
    ~BackupWindow();

    ui::Window window{"BackupWindow", 700, 470, "备份与恢复", static_cast<int>(ui::BorderStyle::Resizable)};
    ui::Label 标签_设备{window, "标签_设备", {12, 10, 676, 20}, ""};
    ui::Label 标签_加密{window, "标签_加密", {12, 32, 560, 20}, "备份加密：读取中…"};
    ui::Button 按钮_更改加密{window, "按钮_更改加密", {578, 28, 110, 24}, "更改加密"};
    ui::ListView 列表_备份{window, "列表_备份", {12, 56, 676, 250}};
    ui::ProgressBar 进度条_备份{window, "进度条_备份", {12, 314, 676, 20}};
    ui::Label 标签_状态{window, "标签_状态", {12, 338, 676, 36}, ""};
    ui::Button 按钮_立即备份{window, "按钮_立即备份", {12, 380, 100, 30}, "立即备份"};
    ui::Button 按钮_取消{window, "按钮_取消", {118, 380, 80, 30}, "取消"};
    ui::Button 按钮_恢复{window, "按钮_恢复", {204, 380, 80, 30}, "恢复"};
    ui::Button 按钮_删除{window, "按钮_删除", {290, 380, 80, 30}, "删除"};
    ui::Label 标签_位置{window, "标签_位置", {12, 420, 560, 30}, ""};
    ui::Button 按钮_更改位置{window, "按钮_更改位置", {578, 418, 110, 30}, "更改位置"};
    ui::Timer 时钟_进度{window, "时钟_进度", 0};

    // The device the window acts on, fixed when it opened.
    const uint32_t handle;
    const std::string udid;
    // What the list shows, row by row.
    std::vector<BackupEntry> entries;
    std::string root;
    std::shared_ptr<BackupJobState> job;
    // The phone's WillEncrypt, read off the window thread: -1 not yet, 0 no (false, or never set: the
    // phone has no such value), 1 yes, 2 unknown (the read failed; the reason is in the log).
    std::shared_ptr<std::atomic<int>> willEncrypt = std::make_shared<std::atomic<int>>(-1);
    // The last message of a finished job (tests read it; the user gets it in a box too).
    std::string lastOutcome;
    // The list of backups read off the window thread (a backup of thousands of files takes a while to
    // add up and check); the next tick shows it. Newer readings replace older ones.
    struct ListReading {
        std::mutex mutex;
        std::optional<std::vector<BackupEntry>> list; // guarded by mutex
        uint64_t generation = 0;                      // guarded by mutex
    };
    std::shared_ptr<ListReading> listReading = std::make_shared<ListReading>();
    uint64_t listAsked = 0; // the generation of the last reading asked for
    // True while a reading of the list is on its way.
    bool listPending() const;

    void RefreshList();
    void ShowList(std::vector<BackupEntry> list);
    // False (with a message) when there is no phone or a job runs.
    bool MayStartJob();
    // After a job was asked for: the progress line and the buttons of a running job, or the refusal.
    bool ShowJobStarted();
    void StartBackup();
    void StartRestore();
    void DeleteSelected();
    void ChangeEncryption();
    void ChangeLocation();
    void OnTick();
    void Layout(int width, int height);
};

// The 按钮_备份与恢复 handler: opens the window for the device shown (read once, here) and keeps it
// until it closes. Window thread.
void OpenBackupWindow(MainWindow &main);

// The window the handler opened last (nullptr when none is open); for tests.
BackupWindow *CurrentBackupWindow();
// Destroys that window (a running job is told to stop and ends by itself). Window thread.
void CloseBackupWindow();

void AttachBackupHandlers(MainWindow &main);
