// Several phones at once: three virtual iPhones plugged back to back, from the plug until all three
// have been read (62 values each, rows, record, battery step), against one of them plugged alone, in
// the same run (median of 5 each). The device thread reads one device after the other, so three
// should take about three times one; the per-device finishing times show where the time goes.
// Lives beside the program (build/<preset>/bin), so it finds the device libraries as the program does.
#include "device/present_devices.h"
#include "program_bench_support.h"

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

// Plugs `profiles` together and returns the milliseconds until each device had been read, in the
// order they finished (empty on failure); unplugs them afterwards and waits until they are gone.
std::vector<double> plugAndTime(kelm::test::VirtualIphone &phone, const std::vector<std::string> &profiles)
{
    const auto t0 = Clock::now();
    const std::vector<std::string> udids = phone.plugTogether(profiles);
    if (udids.size() != profiles.size())
        return {};
    std::vector<double> finished;
    std::vector<bool> done(udids.size(), false);
    const auto deadline = t0 + std::chrono::seconds(60);
    while (finished.size() < udids.size()) {
        if (Clock::now() > deadline)
            return {};
        for (const PresentDevice &d : PresentDevices()) {
            for (size_t i = 0; i < udids.size(); ++i) {
                if (!done[i] && d.udid == udids[i] && d.read) {
                    done[i] = true;
                    finished.push_back(ms(Clock::now() - t0));
                }
            }
        }
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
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
    // One unmeasured round warms the name tables and the libraries.
    if (plugAndTime(phone, {three[0]}).empty())
        return 2;
    std::vector<double> alone, together, first, second;
    for (int round = 0; round < 5; ++round) {
        const std::vector<double> one = plugAndTime(phone, {three[0]});
        const std::vector<double> all = plugAndTime(phone, three);
        if (one.size() != 1 || all.size() != 3)
            return 3;
        alone.push_back(one[0]);
        first.push_back(all[0]);
        second.push_back(all[1]);
        together.push_back(all[2]);
    }
    std::printf("one device alone, plug to read (median of 5):          %.1f ms\n", median(alone));
    std::printf("three devices together, plug to all read (median of 5): %.1f ms\n", median(together));
    std::printf("ratio three / one:                                      %.2f (read one after the other: near 3)\n",
                median(together) / median(alone));
    std::printf("three together, first / second / third read at:         %.1f / %.1f / %.1f ms\n", median(first),
                median(second), median(together));
    finish(phone);
}
