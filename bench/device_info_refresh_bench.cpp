// One full device-information refresh (62 reads, name tables, 26 rows, gauges, connection record,
// battery health) on the virtual iPhone, clicked on 按钮27 in the started program window and timed
// from the click until the device thread has shown it all, median of 20; against `ideviceinfo`
// reading every value of the same virtual iPhone in the same run (median of 20). Then the click with
// and without the battery step (runs alternating, median of 100 each: what the battery read adds to a
// refresh), the battery read alone, `idevicediagnostics ioregentry AppleSmartBattery` as its peer, and
// the history write and chart update of one step. Also times parsing the two name tables (median of
// 20), which a refresh once paid every time and now pays once per process.
// Lives beside the program (build/<preset>/bin), so it finds the device libraries as the program does.
#include "deviceinfo/battery_health.h"
#include "deviceinfo/battery_history.h"
#include "platform/json/json_reader.h"
#include "program_bench_support.h"
#include "resources/tables.h"

#include <algorithm>

using namespace bench;

int main()
{
    kelm::test::VirtualIphone phone;
    MainWindow *w = startProgram(phone, "kelm-info-bench-home");
    if (!w)
        return 1;
    const std::string udid = phone.plug("iphone.json");
    if (!waitForLog(*w, "已成功获取"))
        return 2;
    // The arrival's refresh ends with the battery step; a click before that would only be queued.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (w->透明标签_电池电压.caption() == "电压:未读取") {
        if (Clock::now() > deadline)
            return 2;
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    // ...and the device thread gives the refresh turn back right after that.
    const auto settled = Clock::now() + std::chrono::milliseconds(100);
    while (Clock::now() < settled)
        QApplication::processEvents(QEventLoop::AllEvents, 1);

    std::vector<double> refreshes;
    for (int i = 0; i < 20; ++i) {
        // From the click until the device thread, where the click's refresh runs, has shown it all.
        const double t = timedClickedRefresh(*w);
        if (t < 0) {
            std::fprintf(stderr, "refresh %d gave %d rows\n", i, w->超级列表框1.rowCount());
            return 3;
        }
        refreshes.push_back(t);
    }

    std::vector<double> parses;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        platform::json::JsonKeyValueReader models, colours;
        models.load(resources::modelNameTable());
        colours.load(resources::colorNameTable());
        parses.push_back(ms(Clock::now() - t0));
    }

    const double peer = peerMedian(udid, 20);
    if (peer < 0)
        return 4;
    std::printf("full information refresh (median of 20):  %.2f ms\n", median(refreshes));
    std::printf("ideviceinfo, all values (median of 20):   %.2f ms\n", peer);
    std::printf("ratio refresh / ideviceinfo:              %.2f (goal <= 1.5)\n", median(refreshes) / peer);

    // The battery step's share: alternate runs with and without it, so load on the machine hits both.
    std::vector<double> with, without, reads;
    for (int i = 0; i < 200; ++i) {
        const bool on = i % 2 == 0;
        SetBatteryHealthStepEnabled(on);
        const double t = timedClickedRefresh(*w, on);
        if (t < 0)
            return 3;
        (on ? with : without).push_back(t);
    }
    SetBatteryHealthStepEnabled(true);
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        if (!ReadBatteryHealth(gDeviceContext->deviceHandle.load()).answered)
            return 5;
        reads.push_back(ms(Clock::now() - t0));
    }
    std::vector<double> writes, charts;
    for (int i = 0; i < 20; ++i) {
        BatteryHistoryRow row;
        row.udid = "bench-" + udid;
        row.time = i;
        row.healthPercent = 87;
        auto t0 = Clock::now();
        if (!AppendBatteryHistory(row))
            return 7;
        writes.push_back(ms(Clock::now() - t0));
        t0 = Clock::now();
        w->电池历史图.setChart(BatteryHistoryChart(BatteryHistoryOf(udid)));
        charts.push_back(ms(Clock::now() - t0));
    }
    const double diagnostics =
        commandMedian("idevicediagnostics -u " + udid + " ioregentry AppleSmartBattery > /dev/null 2>&1", 20);
    if (diagnostics < 0)
        return 6;
    std::printf("refresh with battery step (median of 100):   %.2f ms\n", median(with));
    std::printf("refresh without battery step (median of 100):%.2f ms\n", median(without));
    std::printf("ratio with / without:                       %.3f (goal <= 1.10)\n", median(with) / median(without));
    std::printf("fastest with / without:                     %.2f / %.2f ms\n", *std::min_element(with.begin(), with.end()),
                *std::min_element(without.begin(), without.end()));
    std::printf("battery read alone (median of 20):          %.2f ms\n", median(reads));
    std::printf("idevicediagnostics ioregentry (median of 20): %.2f ms\n", diagnostics);
    std::printf("history row written (median of 20):         %.2f ms\n", median(writes));
    std::printf("history read and chart set (median of 20): %.2f ms\n", median(charts));
    std::printf("parsing both name tables (median of 20):  %.3f ms, %.1f %% of a refresh (now once per process)\n",
                median(parses), 100 * median(parses) / median(refreshes));
    finish(phone);
}
