// Several phones at once: three virtual iPhones plugged back to back, from the plug until the
// refreshes of all three have ended (62 values each, rows, record, battery read and history row),
// against one of them plugged alone, in the same run (alternating, median of 7 each). The device
// thread handles one device after the other, so three should take about three times one; the
// per-device times show where the time goes.
// Lives beside the program (build/<preset>/bin), so it finds the device libraries as the program does.
#include "device/present_devices.h"
#include "deviceinfo/battery_history.h"
#include "program_bench_support.h"

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace bench;

namespace {

// iphone.json with its own UDID: three devices that answer alike.
std::string variant(kelm::test::VirtualIphone &phone, int n)
{
    std::ifstream in(kelm::test::VirtualIphone::profilePath("iphone.json"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    const std::string udid = "00008030-001A2B3C4D5E6F70";
    const std::string own = "00008030-001A2B3C4D5E6F7" + std::to_string(n);
    for (size_t at; (at = text.find(udid)) != std::string::npos;)
        text.replace(at, udid.size(), own);
    return phone.writeProfile("bench-" + std::to_string(n) + ".json", text);
}

// The udid of each profile file (the variants name theirs in the file name's number).
std::string udidOf(const std::string &profile)
{
    const size_t dash = profile.rfind('-');
    return "00008030-001A2B3C4D5E6F7" + profile.substr(dash + 1, 1);
}

// Plugs `profiles` together and returns, for each device in the order they got there, the
// milliseconds until its 62 values had been read and until its whole refresh had ended (rows, record
// file, battery read and history row), as pairs (empty on failure); unplugs them afterwards and
// waits until they are gone.
std::vector<std::pair<double, double>> plugAndTime(kelm::test::VirtualIphone &phone,
                                                   const std::vector<std::string> &profiles)
{
    std::vector<size_t> historyBefore;
    for (const std::string &profile : profiles)
        historyBefore.push_back(BatteryHistoryOf(udidOf(profile)).size());
    const auto t0 = Clock::now();
    const std::vector<std::string> udids = phone.plugTogether(profiles);
    if (udids.size() != profiles.size())
        return {};
    std::vector<double> read(udids.size(), -1);
    std::vector<double> ended(udids.size(), -1);
    const auto deadline = t0 + std::chrono::seconds(60);
    for (size_t left = udids.size(); left > 0;) {
        if (Clock::now() > deadline)
            return {};
        for (const PresentDevice &d : PresentDevices())
            for (size_t i = 0; i < udids.size(); ++i)
                if (read[i] < 0 && d.udid == udids[i] && d.read)
                    read[i] = ms(Clock::now() - t0);
        for (size_t i = 0; i < udids.size(); ++i) {
            if (read[i] >= 0 && ended[i] < 0 && BatteryHistoryOf(udids[i]).size() > historyBefore[i]) {
                ended[i] = ms(Clock::now() - t0);
                --left;
            }
        }
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    std::vector<std::pair<double, double>> finished;
    for (size_t i = 0; i < udids.size(); ++i)
        finished.push_back({read[i], ended[i]});
    std::sort(finished.begin(), finished.end());
    for (const std::string &udid : udids)
        phone.unplug(udid);
    const auto gone = Clock::now() + std::chrono::seconds(20);
    while (!PresentDevices().empty() && Clock::now() < gone)
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    // The battery step of the last device may still run; let it end before the next round.
    const auto settled = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < settled)
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    return finished;
}

} // namespace

int main()
{
    kelm::test::VirtualIphone phone;
    MainWindow *w = startProgram(phone, "kelm-several-bench-home");
    if (!w)
        return 1;
    const std::vector<std::string> three = {variant(phone, 1), variant(phone, 2), variant(phone, 3)};
    // One unmeasured round warms the name tables, the libraries and the history file.
    if (plugAndTime(phone, {three[0]}).empty())
        return 2;
    // Alternating rounds, so that load on the machine falls on both alike.
    std::vector<double> alone, aloneRead, together, reads[3], ends[3];
    for (int round = 0; round < 7; ++round) {
        const auto one = plugAndTime(phone, {three[0]});
        const auto all = plugAndTime(phone, three);
        if (one.size() != 1 || all.size() != 3)
            return 3;
        aloneRead.push_back(one[0].first);
        alone.push_back(one[0].second);
        for (size_t i = 0; i < 3; ++i) {
            reads[i].push_back(all[i].first);
            ends[i].push_back(all[i].second);
        }
        together.push_back(all[2].second);
    }
    std::printf("one device alone, plug to refresh ended (median of 7):     %.1f ms (values read at %.1f ms)\n",
                median(alone), median(aloneRead));
    std::printf("three devices together, plug to all ended (median of 7):   %.1f ms\n", median(together));
    std::printf("ratio three / one:                                         %.2f (one after the other: near 3)\n",
                median(together) / median(alone));
    for (size_t i = 0; i < 3; ++i)
        std::printf("  device %zu of three: values read at %.1f ms, refresh ended at %.1f ms\n", i + 1,
                    median(reads[i]), median(ends[i]));
    finish(phone);
}
