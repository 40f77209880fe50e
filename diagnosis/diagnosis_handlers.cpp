// The button and the log line that offer the connection check (diagnosis_handlers.h).
#include "diagnosis/diagnosis_handlers.h"

#include "device/device_context.h"
#include "diagnosis/diagnosis_window.h"
#include "platform/ui/timer.h"
#include "window/log_pane.h"
#include "window/main_window.h"

#include <memory>

namespace {
// The one-shot timer of the offer; it lives as long as the program (the main window is never freed).
std::unique_ptr<ui::Timer> gOfferTimer;
} // namespace

void AttachDiagnosisHandlers(MainWindow &w)
{
    w.按钮_连接诊断.onClick([] { OpenDiagnosisWindow(); });
}

void StartNoDeviceOffer(MainWindow &w, int delayMs)
{
    gOfferTimer = std::make_unique<ui::Timer>(w.window, "时钟_连接诊断提示");
    gOfferTimer->onTick([] {
        gOfferTimer->setPeriod(0);
        const bool arrived = gDeviceContext && gDeviceContext->deviceHandle.load() != 0;
        if (!arrived)
            AppendLog(LogSourceTag, kNoDeviceOfferLine);
    });
    gOfferTimer->setPeriod(delayMs);
}

bool NoDeviceOfferPending() { return gOfferTimer && gOfferTimer->isRunning(); }
