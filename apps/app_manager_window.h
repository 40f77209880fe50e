// The 应用管理 window: the phone's apps in a table (icon and name, version, bundle id, size on the phone
// = app + data, state; sorted by a click on a header), a search box, a count, 刷新; 安装IPA… (a checked package uploaded to PublicStaging over
// AFC and installed, with one progress bar and 取消), 卸载 (after a confirmation) and 导出应用列表 (CSV,
// UTF-8 with BOM). It acts on the device it was opened for.
//
// Threads: every phone call runs on the window's job thread (one job at a time); the job reports to
// the window through runOnWindowThread and never holds a lock while doing so. The window thread never
// waits on the phone: closing the window cancels the job (the library reads the flag every 100 ms)
// and keeps handling events until the job has ended. Two more threads of the window never hold up
// its jobs: the icon thread fetches the icons the listing showed without one (springboardservices,
// kept for the program's run in a cache per phone), and the notice thread waits for the phone's
// notices that another program installed or removed an app and then lists the apps again, so the
// table follows changes made elsewhere.
#pragma once

#include "device/app_services.h"
#include "platform/ui/controls.h"
#include "platform/ui/edit_box.h"
#include "platform/ui/list_view.h"
#include "platform/ui/window.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ui = platform::ui;

struct AppManagerWindow {
    // device: the handle of the phone shown; phoneVersion / deviceClass / deviceName: what the main
    // window read of it (for the package check and the title).
    AppManagerWindow(uint32_t device, std::string phoneVersion, std::string deviceClass, std::string deviceName);
    ~AppManagerWindow();
    AppManagerWindow(const AppManagerWindow &) = delete;
    AppManagerWindow &operator=(const AppManagerWindow &) = delete;

    ui::Window window{"AppManagerWindow", 920, 600, "应用管理", static_cast<int>(ui::BorderStyle::Resizable)};
    ui::EditBox 编辑框_搜索{window, "编辑框_搜索", {8, 8, 220, 26}, ""};
    ui::Button 按钮_刷新{window, "按钮_刷新", {236, 8, 72, 28}, "刷新"};
    ui::Button 按钮_安装{window, "按钮_安装", {316, 8, 96, 28}, "安装IPA…"};
    ui::Button 按钮_卸载{window, "按钮_卸载", {420, 8, 72, 28}, "卸载"};
    ui::Button 按钮_导出{window, "按钮_导出", {500, 8, 112, 28}, "导出应用列表"};
    ui::Label 标签_数量{window, "标签_数量", {620, 12, 292, 22}, ""};
    ui::ListView 列表_应用{window, "列表_应用", {8, 42, 904, 470}};
    ui::ProgressBar 进度条_任务{window, "进度条_任务", {8, 520, 800, 22}};
    ui::Button 按钮_取消{window, "按钮_取消", {816, 518, 96, 26}, "取消"};
    ui::Label 标签_状态{window, "标签_状态", {8, 548, 904, 44}, ""};

    // The actions of the buttons, callable by tests. install() checks and installs the package at
    // path (a text of the program; GB18030 keeps characters GBK lacks); uninstall() removes the app
    // of the selected row after the confirmation. Window thread; a click while a job runs is ignored.
    void refresh();
    void install(const std::string &path);
    void uninstall();
    void exportList(const std::string &path);
    void cancel();
    bool busy() const { return busy_.load(); }
    // The apps the last listing gave (window thread).
    const std::vector<AppRecord> &apps() const { return apps_; }
    // Icons fetched and shown so far, and listings made after a notice from the phone (window thread).
    int iconsShown() const { return iconsShown_; }
    int noticeListings() const { return noticeListings_; }
    bool fetchingIcons() const { return iconsBusy_.load(); }

private:
    void startJob(std::function<void()> job);
    void showRows();
    bool matchesSearch(const AppRecord &app) const;
    void addRowFor(const AppRecord &app);
    void showCount();
    // Window thread: puts the listed or looked-up apps into the table, keeping the rest as they are;
    // whole: the apps are the phone's whole list (apps absent from it are taken out).
    void mergeApps(const std::vector<AppRecord> &apps, bool whole);
    void startIcons();
    void watchNotices();
    void layOut(int width, int height);
    void setStatus(const std::string &text, int percent);

    const uint32_t device_;
    const std::string phoneVersion_, deviceClass_, udid_;
    std::vector<AppRecord> apps_;
    int shownCount_ = 0;
    int iconsShown_ = 0, noticeListings_ = 0;
    std::thread worker_, iconWorker_, noticeWorker_;
    std::atomic<bool> busy_{false}, iconsBusy_{false}, noticesBusy_{false};
    // Set while our own install or removal runs: the phone's notice of it is ours, the job itself
    // updates the table.
    std::atomic<bool> changingApps_{false};
    std::atomic<int32_t> cancel_{0}, iconsCancel_{0}, closing_{0};
};

// The click of 按钮_应用管理: opens the window for `device` (0: logs that no device is connected and
// does nothing) and lists its apps. The window stays open until the user closes it.
void OpenAppManager(uint32_t device, const std::string &phoneVersion, const std::string &deviceClass,
                    const std::string &deviceName);
// For tests: the window OpenAppManager showed last, or nullptr once it closed.
AppManagerWindow *OpenedAppManager();

// What the window says for a phone's install or removal error: a Chinese sentence for the common
// ones, then the phone's error name and its own description.
std::string AppErrorWords(int32_t code, const AppFailure &failure);
// The Chinese words for an install stage the phone reports ("VerifyingApplication" -> 正在验证应用).
std::string StageWords(const std::string &stage);
// The CSV text of a list of apps: UTF-8 with a byte-order mark, a header row, one row per app.
std::string AppListCsv(const std::vector<AppRecord> &apps);
