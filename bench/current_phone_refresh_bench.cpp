// The full device-information refresh (按钮27) on a phone that behaves as a current iPhone does:
// the session in TLS, against `ideviceinfo` reading every value of the same virtual phone (also over
// TLS) in the same run; then the refresh right after the phone closed the idle lockdown connection,
// which adds a new connection and a restarted (TLS) session: the cost of a reconnect.
#include "program_bench_support.h"

#include <thread>

using namespace bench;

namespace {

// Waits until the phone has closed every lockdown connection of the program as idle.
bool idleClosed(kelm::test::VirtualIphone &phone, const std::string &udid)
{
    for (int i = 0; i < 1000; ++i) {
        const auto lines = phone.send("state " + udid).lines;
        if (std::find(lines.begin(), lines.end(), "tunnels 0") != lines.end())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

double timedRefresh(MainWindow &w) { return timedClickedRefresh(w); }

} // namespace

int main()
{
    kelm::test::VirtualIphone phone;
    MainWindow *w = startProgram(phone, "kelm-current-phone-bench-home");
    if (!w)
        return 1;
    const std::string udid = phone.plug("modern-iphone.json");
    if (!waitForLog(*w, "已成功获取"))
        return 2;
    // The device thread finishes its arrival (record, gauges) after that line; a click meanwhile
    // is queued behind it. One unmeasured click that completes shows it is done.
    for (int i = 0; timedRefresh(*w) < 0; ++i) {
        if (i == 100)
            return 7;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::vector<double> warm;
    for (int i = 0; i < 20; ++i) {
        const double t = timedRefresh(*w);
        if (t < 0)
            return 3;
        warm.push_back(t);
    }
    const double peer = peerMedian(udid, 20);
    if (peer < 0)
        return 4;

    phone.send("idle " + udid + " 100");
    std::vector<double> reopened;
    for (int i = 0; i < 10; ++i) {
        if (!idleClosed(phone, udid))
            return 5;
        const double t = timedRefresh(*w);
        if (t < 0)
            return 6;
        reopened.push_back(t);
    }
    std::printf("full refresh, TLS session (median of 20):          %.2f ms\n", median(warm));
    std::printf("ideviceinfo, all values over TLS (median of 20):   %.2f ms\n", peer);
    std::printf("ratio refresh / ideviceinfo:                       %.2f (goal <= 1.5)\n", median(warm) / peer);
    std::printf("refresh after the phone closed the connection (median of 10): %.2f ms\n", median(reopened));
    std::printf("cost of the reconnect (new connection + TLS session):          %.2f ms\n",
                median(reopened) - median(warm));
    finish(phone);
}
