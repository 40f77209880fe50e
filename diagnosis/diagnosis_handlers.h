// Where the connection check is offered: the 连接诊断 button of the 设备控制 page, and one log line
// when no device has arrived some time after start.
#pragma once

struct MainWindow;

// 按钮_连接诊断 opens the 连接诊断 window. Window thread, once, while the window is being created.
void AttachDiagnosisHandlers(MainWindow &window);

inline constexpr int kNoDeviceOfferDelayMs = 15000;

// After `delayMs`, logs one line offering 连接诊断 when no device has arrived since start (the device
// context's handle is still 0); otherwise nothing. Once per call (the main window's 时钟_连接诊断提示
// stops itself). Window thread, after the start-up has cleared the log.
void StartNoDeviceOffer(MainWindow &window, int delayMs = kNoDeviceOfferDelayMs);

// True from StartNoDeviceOffer until its time has come (and the line was logged or not).
bool NoDeviceOfferPending(const MainWindow &window);

// The line it logs.
inline constexpr char kNoDeviceOfferLine[] = "启动 15 秒后仍未发现设备,可点击“设备控制”页的“连接诊断”查找原因";
