// The blocker's buttons, check boxes and timers.
#include "commands/tool_blocker.h"

#include "window/main_window.h"
#include "commands/process_termination.h"

#include <chrono>
#include <string_view>

namespace ui = platform::ui;

namespace {

enum RepeatTimer { I4ToolsTimer, ITunesTimer };

// The last walk that served both timers: when it began, and whether the tick it did not come from is
// still to arrive. Window thread only.
struct SharedWalk {
    std::chrono::steady_clock::time_point at;
    bool servedAhead[2] = {false, false};
};
SharedWalk gSharedWalk;

void RepeatTick(MainWindow &w, RepeatTimer timer)
{
    if (!w.时钟2.isRunning() || !w.时钟3.isRunning()) {
        TerminateProcessByName(timer == I4ToolsTimer ? I4ToolsProcessName : ITunesTimerProcessName);
        return;
    }
    // Both run at the same period, so each fires once per period: a walk less than a period old that
    // the other timer's tick made for both names is this tick's walk.
    const auto now = std::chrono::steady_clock::now();
    const bool served = gSharedWalk.servedAhead[timer];
    gSharedWalk.servedAhead[timer] = false;
    if (served && now - gSharedWalk.at < std::chrono::milliseconds(ui::Timer::kMinimumPeriod))
        return;
    const std::string_view names[] = {I4ToolsProcessName, ITunesTimerProcessName};
    bool ended[2];
    TerminateProcessesByName(names, ended);
    gSharedWalk.at = now;
    gSharedWalk.servedAhead[timer == I4ToolsTimer ? ITunesTimer : I4ToolsTimer] = true;
}

void SwitchRepeat(MainWindow &w, const ui::CheckBox &box, ui::Button &once, ui::Timer &timer)
{
    const bool ticked = box.isTicked();
    once.setEnabled(!ticked);
    timer.setPeriod(ticked ? RepeatBlockPeriod : 0);
    SetTerminationRepeating(w.时钟2.isRunning() || w.时钟3.isRunning());
}

} // namespace

void BlockI4ToolsOnce() { TerminateProcessByName(I4ToolsProcessName); }

void BlockITunesOnce() { TerminateProcessByName(ITunesButtonProcessName); }

void OnI4ToolsRepeatTick(MainWindow &w) { RepeatTick(w, I4ToolsTimer); }

void OnITunesRepeatTick(MainWindow &w) { RepeatTick(w, ITunesTimer); }

void OnRepeatI4ToolsClicked(MainWindow &w) { SwitchRepeat(w, w.选择框1, w.按钮1, w.时钟2); }

void OnRepeatITunesClicked(MainWindow &w) { SwitchRepeat(w, w.选择框2, w.按钮4, w.时钟3); }
