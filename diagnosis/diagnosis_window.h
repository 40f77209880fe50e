// The 连接诊断 window: runs the connection check (connection_checks.h) off the window thread and
// shows each step as it finishes, with its verdict, its sentence and the command that fixes it,
// ready to copy. 复制报告 copies every result as text, 重新检测 runs the check again.
#pragma once

#include "diagnosis/connection_checks.h"
#include "platform/ui/controls.h"
#include "platform/ui/edit_box.h"
#include "platform/ui/list_view.h"
#include "platform/ui/window.h"

#include <memory>
#include <vector>

namespace ui = platform::ui;

struct DiagnosisRunState;

struct DiagnosisWindow {
    DiagnosisWindow();
    ~DiagnosisWindow();
    DiagnosisWindow(const DiagnosisWindow &) = delete;
    DiagnosisWindow &operator=(const DiagnosisWindow &) = delete;

    ui::Window window{"DiagnosisWindow", 720, 470, "连接诊断", static_cast<int>(ui::BorderStyle::Resizable)};
    ui::Label 标签_检测状态{window, "标签_检测状态", {8, 8, 704, 20}, ""};
    ui::ListView 列表_检测结果{window, "列表_检测结果", {8, 32, 704, 262}};
    ui::Label 标签_说明{window, "标签_说明", {8, 302, 80, 20}, "说明："};
    ui::EditBox 编辑框_说明{window, "编辑框_说明", {8, 322, 704, 56}, "", true};
    ui::Label 标签_修复命令{window, "标签_修复命令", {8, 390, 72, 20}, "修复命令："};
    ui::EditBox 编辑框_修复命令{window, "编辑框_修复命令", {80, 388, 544, 24}, ""};
    ui::Button 按钮_复制命令{window, "按钮_复制命令", {632, 386, 80, 28}, "复制命令"};
    ui::Button 按钮_复制报告{window, "按钮_复制报告", {8, 428, 100, 30}, "复制报告"};
    ui::Button 按钮_重新检测{window, "按钮_重新检测", {116, 428, 100, 30}, "重新检测"};

    // The results of the current (or last) run, in order. Window thread.
    std::vector<CheckResult> results;
    bool running = false;
    std::shared_ptr<DiagnosisRunState> run;
};

// Opens the window (or brings the open one to the front) and starts a run unless one is going.
// Window thread. The window lives until DestroyDiagnosisWindow or the end of the program.
DiagnosisWindow &OpenDiagnosisWindow();
// The open window, or nullptr.
DiagnosisWindow *CurrentDiagnosisWindow();
// Closes and deletes the window; a run still going finishes unseen. Window thread.
void DestroyDiagnosisWindow();

// Clears the list and runs every check again on a thread of its own; each result is shown as it
// comes. Does nothing while a run is going. Window thread.
void StartDiagnosisRun(DiagnosisWindow &window);
// Shows the sentence and fix of result `row` below the list.
void ShowDiagnosisDetails(DiagnosisWindow &window, int row);
// 复制报告 / 复制命令. False when the clipboard did not take it.
bool CopyDiagnosisReport(DiagnosisWindow &window);
bool CopyDiagnosisFix(DiagnosisWindow &window);
