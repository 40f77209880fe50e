// usbmuxd's preflight as the virtual usbmuxd plays it: its own pairing of a phone it holds no good
// record for (raising the trust dialog), its record saved and Paired sent once the user taps Trust,
// nothing of the kind for a phone locked at plug, a trusted one or one restarted and still locked,
// the delay before Attached, and a phone that is never announced.
#include "test_support.h"
#include "virtual_iphone_fixture.h"

#include <gtest/gtest.h>
#include <usbmuxd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using vitest::Lockdown;

// libimobiledevice's device events (delivered on its own thread), as "add <udid>", "remove <udid>",
// "paired <udid>".
struct Events {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> seen;

    static void callback(const idevice_event_t *e, void *self)
    {
        auto *events = static_cast<Events *>(self);
        const char *kind = e->event == IDEVICE_DEVICE_ADD ? "add " : e->event == IDEVICE_DEVICE_REMOVE ? "remove " : "paired ";
        std::lock_guard lock(events->m);
        events->seen.push_back(kind + std::string(e->udid));
        events->cv.notify_all();
    }
    // Waits for event; the limit only keeps a broken server from hanging the test.
    bool waitFor(const std::string &event)
    {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20),
                           [&] { return std::find(seen.begin(), seen.end(), event) != seen.end(); });
    }
    std::vector<std::string> all()
    {
        std::lock_guard lock(m);
        return seen;
    }
};

class Preflight : public vitest::ServerTest {
protected:
    void SetUp() override
    {
        startWith({});
        ASSERT_EQ(idevice_event_subscribe(&Events::callback, &events), IDEVICE_E_SUCCESS);
    }
    void TearDown() override { idevice_event_unsubscribe(); }

    bool hasState(const std::string &udid, const std::string &line)
    {
        const auto lines = vi.send("state " + udid).lines;
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Plugs a second phone and waits for its arrival: every event of the phones plugged before it
    // has been delivered by then (one Listen connection, in order).
    void settle()
    {
        const std::string marker = vi.plug(vi.profileCopy("modern-iphone.json", "0000MARKER-00000000000000" + std::to_string(++markers)));
        ASSERT_TRUE(events.waitFor("add " + marker));
    }
    Events events;
    int markers = 0;
};

// What usbmuxd does at the plug and when the user taps Trust, by the phone's state at the plug.
struct PlugCase {
    const char *name;
    const char *profile;
    const char *members;
    const char *dialogAtPlug;  // the phone's dialog right after the plug
    bool usbmuxdWaits;         // usbmuxd's preflight waits for the user's Trust
    bool unlockFirst;          // the user unlocks the phone before tapping Trust
    bool pairedAfterTrust;     // usbmuxd pairs, saves its record and sends Paired
};

std::string caseName(const ::testing::TestParamInfo<PlugCase> &info)
{
    static const char *const kNames[] = {"Unpaired", "LockedAtPlug", "Trusted", "UnknownRecord", "NoPreflight"};
    return kNames[std::stoi(info.param.name) - 1];
}

class PreflightAtPlug : public Preflight, public ::testing::WithParamInterface<PlugCase> {};

TEST_P(PreflightAtPlug, UsbmuxdPairsOnlyAPhoneItCanWatch)
{
    const PlugCase &c = GetParam();
    const std::string udid = vi.plug(vi.profileCopy(c.profile, std::string("0000PREFLT-0000000000000") + c.name, c.members));
    ASSERT_FALSE(udid.empty()) << vi.lastError();
    ASSERT_TRUE(events.waitFor("add " + udid));
    EXPECT_TRUE(hasState(udid, std::string("dialog ") + c.dialogAtPlug));
    EXPECT_TRUE(hasState(udid, c.usbmuxdWaits ? "usbmuxd waiting" : "usbmuxd idle"));
    const std::string recordBefore = vitest::storedHostId(udid);
    EXPECT_TRUE(vi.requests(udid).empty()) << "usbmuxd's own requests are not the host's";
    if (c.unlockFirst) {
        ASSERT_TRUE(vi.send("unlock " + udid).ok);
    }
    if (std::string(c.dialogAtPlug) == "pending" || c.unlockFirst) {
        ASSERT_TRUE(vi.send("trust " + udid).ok);
    }
    settle();
    const auto seen = events.all();
    const bool paired = std::find(seen.begin(), seen.end(), "paired " + udid) != seen.end();
    EXPECT_EQ(paired, c.pairedAfterTrust);
    EXPECT_TRUE(hasState(udid, "usbmuxd idle"));
    if (c.pairedAfterTrust) {
        const std::string hostId = vitest::storedHostId(udid);
        EXPECT_NE(hostId, "") << "usbmuxd's record";
        EXPECT_NE(hostId, recordBefore) << "an identity of usbmuxd's own";
        Lockdown ld(udid);
        ASSERT_TRUE(ld.readVersion());
        EXPECT_EQ(ld.startSession(), LOCKDOWN_E_SUCCESS) << "the phone trusts usbmuxd's record";
    } else {
        EXPECT_EQ(vitest::storedHostId(udid), recordBefore) << "no record saved by usbmuxd";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Phones, PreflightAtPlug,
    ::testing::Values(PlugCase{"1", "modern-new-iphone.json", "", "pending", true, false, true},
                      PlugCase{"2", "modern-locked-iphone.json", "", "none", false, true, false},
                      PlugCase{"3", "modern-iphone.json", "", "none", false, false, false},
                      // The stored record is one the phone does not know: usbmuxd pairs anew.
                      PlugCase{"4", "modern-iphone.json", "\"trusted\": false", "pending", true, false, true},
                      // usbmuxd started with --no-preflight: the host's own Pair raises the dialog.
                      PlugCase{"5", "modern-new-iphone.json", "\"preflight\": false", "none", false, false, false}),
    caseName);

// A phone that restarted and was not unlocked since refuses usbmuxd's session as locked: usbmuxd
// takes it as paired, neither pairs it nor watches it.
TEST_F(Preflight, ARestartedPhoneIsNotPairedByUsbmuxd)
{
    const std::string udid = vi.plug(vi.profileCopy("modern-iphone.json", "0000PREFLT-00000000000REBOOT"));
    ASSERT_TRUE(events.waitFor("add " + udid));
    const std::string hostId = vitest::storedHostId(udid);
    ASSERT_TRUE(vi.send("reboot " + udid).ok);
    ASSERT_TRUE(events.waitFor("remove " + udid));
    settle();
    EXPECT_TRUE(hasState(udid, "restarted yes"));
    EXPECT_TRUE(hasState(udid, "dialog none"));
    EXPECT_TRUE(hasState(udid, "usbmuxd idle"));
    EXPECT_EQ(vitest::storedHostId(udid), hostId);
}

// A phone whose trust was removed and that closes the TLS handshake of a forgotten host (iOS 17.2
// and later): usbmuxd takes its record for a bad one at the next plug, deletes it and pairs anew.
// One that answers InvalidHostID keeps the record until usbmuxd's new one replaces it.
TEST_F(Preflight, AtTheNextPlugUsbmuxdDeletesARecordTheHandshakeRefuses)
{
    for (const std::string mode : {"closeTls", "InvalidHostID"}) {
        SCOPED_TRACE(mode);
        const std::string profile = vi.profileCopy("modern-iphone.json", "0000PREFLT-0000000000" + mode.substr(0, 6),
                                                   "\"forgottenHost\": \"" + mode + "\"");
        std::string udid = vi.plug(profile);
        const std::string hostId = vitest::storedHostId(udid);
        ASSERT_TRUE(vi.send("forget " + udid).ok);
        ASSERT_TRUE(vi.unplug(udid));
        udid = vi.plug(profile);
        EXPECT_EQ(vitest::storedHostId(udid), mode == "closeTls" ? "" : hostId);
        EXPECT_TRUE(hasState(udid, "dialog pending")) << "usbmuxd's pairing asks the user";
        ASSERT_TRUE(vi.send("trust " + udid).ok);
        EXPECT_NE(vitest::storedHostId(udid), "");
        EXPECT_NE(vitest::storedHostId(udid), hostId);
    }
}

// The phone is announced only after its attach delay: until then it is not listed, yet usbmuxd's
// pairing has already put the dialog up; a phone that is never announced is never listed, and a
// client never hears of it, not even of its departure.
TEST_F(Preflight, AttachedComesAfterTheDelayAndNeverForAnUnannouncedPhone)
{
    const std::string late = vi.plug(vi.profileCopy("modern-new-iphone.json", "0000PREFLT-000000000000LATE",
                                                    "\"attachDelayMs\": 3000"));
    EXPECT_TRUE(hasState(late, "announced no"));
    EXPECT_TRUE(hasState(late, "dialog pending"));
    EXPECT_TRUE(vitest::listedUdids().empty());
    const std::string never = vi.plug(vi.profileCopy("real-iphone12.json", "0000PREFLT-00000000000NEVER", "\"announced\": false"));
    ASSERT_FALSE(never.empty()) << vi.lastError();
    ASSERT_TRUE(events.waitFor("add " + late));
    EXPECT_TRUE(hasState(late, "announced yes"));
    EXPECT_EQ(vitest::listedUdids(), std::vector<std::string>{late});
    ASSERT_TRUE(vi.unplug(never));
    settle();
    for (const std::string &event : events.all())
        EXPECT_EQ(event.find(never), std::string::npos) << event;
    EXPECT_TRUE(hasState(late, "usbmuxd waiting"));
}

} // namespace
