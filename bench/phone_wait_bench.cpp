// Where a user waits for a phone that refuses at first, with the whole program on the virtual iPhone,
// in one run: from the plug to the rows shown for a trusted phone; from `trust` on a new phone's
// dialog to the rows; from `unlock` of a restarted phone to the rows. The last two include the
// program's retry period (the trust wait retries every 3 s; usbmuxd's Paired ends the trust wait at
// once), so they show what the user sees, not the cost of the work. No goal: the figures say where
// the user waits.
#include "program_bench_support.h"

using namespace bench;

namespace {

// Runs `act`, then waits for the success line; milliseconds, or -1.
template <class Act>
double untilRows(MainWindow &w, Act act)
{
    w.编辑框_log.setCaption("");
    const auto t0 = Clock::now();
    act();
    if (!waitForLog(w, "已成功获取"))
        return -1;
    return ms(Clock::now() - t0);
}

} // namespace

int main()
{
    kelm::test::VirtualIphone phone;
    MainWindow *w = startProgram(phone, "kelm-phone-wait-bench-home");
    if (!w)
        return 1;
    constexpr int kRuns = 5;
    std::vector<double> plugged, trusted, unlocked;
    for (int i = 0; i < kRuns; ++i) {
        char udid[40];
        std::snprintf(udid, sizeof udid, "00008030-0016AB2C3D4E7%03d", i);
        std::string id;
        const double plug = untilRows(*w, [&] { id = phone.plug(phone.profileCopy("modern-iphone.json", udid)); });
        if (plug < 0)
            return 2;
        plugged.push_back(plug);
        const double unlock = [&] {
            w->编辑框_log.setCaption("");
            phone.send("reboot " + id);
            if (!waitForLog(*w, "手机重启后尚未解锁"))
                return -1.0;
            return untilRows(*w, [&] { phone.send("unlock " + id); });
        }();
        if (unlock < 0)
            return 3;
        unlocked.push_back(unlock);
        phone.unplug(id);
        waitForLog(*w, "设备断开连接");

        std::snprintf(udid, sizeof udid, "00008030-0016AB2C3D4E8%03d", i);
        w->编辑框_log.setCaption("");
        id = phone.plug(phone.profileCopy("modern-new-iphone.json", udid));
        if (!waitForLog(*w, "请在手机上点击“信任”"))
            return 4;
        const double trust = untilRows(*w, [&] { phone.send("trust " + id); });
        if (trust < 0)
            return 5;
        trusted.push_back(trust);
        phone.unplug(id);
        waitForLog(*w, "设备断开连接");
    }
    std::printf("plug of a trusted current phone to the rows (median of %d):    %.1f ms\n", kRuns, median(plugged));
    std::printf("trust on a new phone's dialog to the rows (median of %d):      %.1f ms\n", kRuns, median(trusted));
    std::printf("unlock of a restarted phone to the rows (median of %d):        %.1f ms\n", kRuns, median(unlocked));
    std::printf("(no preflight delay: the virtual usbmuxd announces a phone at once)\n");
    finish(phone);
}
