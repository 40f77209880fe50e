// Where a user waits for a phone, with the whole program on the virtual iPhone playing a real
// machine's usbmuxd (its preflight: 2 s before Attached, 0.5 s to pair after Trust), in one run, on
// the real-like iPhone 12 (real-iphone12.json, and preflight-iphone.json for it new):
// - from the plug of a trusted phone to the rows, with the preflight's 2 s before Attached and
//   without it (the same phone announced at once);
// - from `trust` on a new phone's dialog to the rows: usbmuxd pairs (0.5 s for its keys) and its
//   Paired ends the program's trust wait;
// - from `trust` on a phone that was locked at the plug (unlocked first) to the rows: usbmuxd could
//   not watch it, so nothing tells the program, whose pairing retry (every 3 s) finds it trusted;
// - from `unlock` of a restarted phone to the rows (the session retried every second).
// No goal: the figures say where the user waits, and for how much of it the program is the cause.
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

bool unplug(kelm::test::VirtualIphone &phone, MainWindow &w, const std::string &udid)
{
    w.编辑框_log.setCaption("");
    phone.unplug(udid);
    return waitForLog(w, "设备断开连接");
}

} // namespace

int main()
{
    kelm::test::VirtualIphone phone;
    MainWindow *w = startProgram(phone, "kelm-phone-wait-bench-home");
    if (!w)
        return 1;
    constexpr int kRuns = 5;
    std::vector<double> plugAtOnce, plugDelayed, trusted, trustedLockedAtPlug, unlocked;
    const auto udid = [](int kind, int run) {
        char text[40];
        std::snprintf(text, sizeof text, "00008101-001C348E26%d%03d", kind, run);
        return std::string(text);
    };
    for (int i = 0; i < kRuns; ++i) {
        // A trusted phone: paired at an earlier plug, announced at once or after the preflight.
        for (const bool delayed : {false, true}) {
            std::string id;
            const std::string profile = phone.profileCopy("real-iphone12.json", udid(delayed ? 1 : 2, i),
                                                          std::string("\"attachDelayMs\": ") + (delayed ? "2000" : "0"));
            const double plug = untilRows(*w, [&] { id = phone.plug(profile); });
            if (plug < 0)
                return 2;
            (delayed ? plugDelayed : plugAtOnce).push_back(plug);
            if (delayed) {
                // Restarted while plugged: back after the preflight, read after the first unlock.
                w->编辑框_log.setCaption("");
                phone.send("reboot " + id);
                if (!waitForLog(*w, "手机重启后尚未解锁"))
                    return 3;
                const double unlock = untilRows(*w, [&] { phone.send("unlock " + id); });
                if (unlock < 0)
                    return 3;
                unlocked.push_back(unlock);
            }
            if (!unplug(phone, *w, id))
                return 6;
        }

        // A new phone: usbmuxd's preflight pairs it and watches for the user's Trust.
        const std::string realLike = "\"attachDelayMs\": 2000, \"usbmuxdPairDelayMs\": 500";
        std::string id = phone.plug(phone.profileCopy("preflight-iphone.json", udid(3, i), realLike));
        if (!waitForLog(*w, "请在手机上点击“信任”"))
            return 4;
        const double trust = untilRows(*w, [&] { phone.send("trust " + id); });
        if (trust < 0)
            return 4;
        trusted.push_back(trust);
        if (!unplug(phone, *w, id))
            return 6;

        // A new phone locked at the plug: usbmuxd neither pairs nor watches it.
        id = phone.plug(phone.profileCopy("preflight-iphone.json", udid(4, i), realLike + ", \"locked\": true"));
        if (!waitForLog(*w, "手机已锁屏"))
            return 5;
        phone.send("unlock " + id);
        const double lockedTrust = untilRows(*w, [&] { phone.send("trust " + id); });
        if (lockedTrust < 0)
            return 5;
        trustedLockedAtPlug.push_back(lockedTrust);
        if (!unplug(phone, *w, id))
            return 6;
    }
    const double atOnce = median(plugAtOnce), delayed = median(plugDelayed);
    std::printf("medians of %d runs, real-like iPhone 12 (real-iphone12.json, preflight-iphone.json):\n", kRuns);
    std::printf("plug of a trusted phone to the rows, announced at once:           %7.1f ms\n", atOnce);
    std::printf("plug of a trusted phone to the rows, 2 s preflight before Attached: %7.1f ms (%.1fx)\n", delayed,
                atOnce > 0 ? delayed / atOnce : 0.0);
    std::printf("trust on a new phone's dialog to the rows (usbmuxd's Paired):      %7.1f ms\n", median(trusted));
    std::printf("trust on a phone locked at the plug to the rows (program's retry):  %7.1f ms\n",
                median(trustedLockedAtPlug));
    std::printf("unlock of a restarted phone to the rows:                             %7.1f ms\n", median(unlocked));
    finish(phone);
}
