// The button and the log line that offer the connection check (diagnosis_handlers.h).
#include "diagnosis/diagnosis_handlers.h"

#include "device/device_context.h"
#include "diagnosis/diagnosis_window.h"
#include "window/log_pane.h"
#include "window/main_window.h"

void AttachDiagnosisHandlers(MainWindow &w)
{
    w.按钮_连接诊断.onClick([] { OpenDiagnosisWindow(); });
}

void StartNoDeviceOffer(MainWindow &w, int delayMs)
{
    ui::Timer &timer = w.时钟_连接诊断提示;
    timer.onTick([&timer] {
        timer.setPeriod(0);
        const bool arrived = gDeviceContext && gDeviceContext->deviceHandle.load() != 0;
        if (!arrived)
            AppendLog(LogSourceTag, kNoDeviceOfferLine);
    });
    timer.setPeriod(delayMs);
}

bool NoDeviceOfferPending(const MainWindow &w) { return w.时钟_连接诊断提示.isRunning(); }
