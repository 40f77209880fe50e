// The connection check: why no phone appears, found out step by step on this machine, each step
// with a verdict, one sentence and, where there is one, the command that fixes it.
//
// Order: the usbmuxd package, the daemon's socket (a real ListDevices round trip), this user's right
// to use it, the iPhones / iPads / iPods on the USB bus (each matched with what usbmuxd announced),
// for each announced device its pair record and a trial session, and last the program's own device
// libraries with the installed libimobiledevice. Each step has its own time limit and the whole run
// ends within kWholeRunLimit. Nothing here pairs, writes a pair record or raises the Trust dialog.
//
// Every step reads the real system; $KELM_SYSTEM_ROOT moves sysfs, the default socket and dpkg's
// status file under a prepared folder, and $USBMUXD_SOCKET_ADDRESS names the socket as libusbmuxd
// reads it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

enum class CheckStatus { Pass, Warning, Failure };

struct CheckResult {
    std::string title;    // what was checked (GBK)
    CheckStatus status = CheckStatus::Pass;
    std::string sentence; // one sentence: what was found (GBK)
    std::string fix;      // a command the user can copy, empty when there is none
};

// "通过", "警告", "失败".
std::string CheckStatusText(CheckStatus status);

inline constexpr std::chrono::milliseconds kWholeRunLimit{10000};

// Runs every step in order on the calling thread (never the window thread: steps wait for the
// daemon and the devices) and calls `onResult` after each step, on the calling thread. Returns all
// results. A step that passes its own limit is reported as a warning saying so; its work is left to
// end by itself.
std::vector<CheckResult> RunConnectionChecks(const std::function<void(const CheckResult &)> &onResult = {});

// All results as text for the clipboard: a heading, then per step "[结果] 检查项: 说明" and, when there
// is one, an indented "修复: <command>" line. CR LF line ends, as the program's texts use.
std::string ConnectionReportText(const std::vector<CheckResult> &results);
