// The virtual iPhone seen by libimobiledevice's own command-line tools, run as separate processes
// with USBMUXD_SOCKET_ADDRESS pointing at the server: what a person trying it by hand sees.
#include "test_support.h"
#include "virtual_iphone_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using kelm::test::VirtualIphone;

namespace {

const char *const kIphone = "00008030-001A2B3C4D5E6F70";

class VirtualIphoneTools : public vitest::ServerTest {};

TEST_F(VirtualIphoneTools, IdeviceIdListsEveryPluggedDevice)
{
    startWith({"iphone.json", "ipad-no-phone.json", "unpaired.json"});
    vitest::ToolRun run = tool({"idevice_id", "-l"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, std::string(kIphone) + "\n00008027-000C35A21E88802E\n00008101-000A1B2C3D4E5F60\n");
}

// ideviceinfo does the whole handshake (QueryType, ProductVersion, pair record, StartSession) then
// reads one key or a domain.
struct InfoCase {
    const char *name;
    const char *profile;
    std::vector<std::string> args;
    int exitCode;
    std::string out;
};
void PrintTo(const InfoCase &c, std::ostream *os)
{
    *os << c.name;
}

class VirtualIphoneInfo : public VirtualIphoneTools, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(VirtualIphoneInfo, IdeviceinfoPrintsWhatTheProfileHolds)
{
    const InfoCase &c = GetParam();
    startWith({c.profile});
    std::vector<std::string> argv = {"ideviceinfo"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    vitest::ToolRun run = tool(argv);
    EXPECT_EQ(run.exitCode, c.exitCode);
    if (c.exitCode == 0) {
        EXPECT_EQ(run.out, c.out);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, VirtualIphoneInfo,
    ::testing::Values(
        InfoCase{"device_name", "iphone.json", {"-k", "DeviceName"}, 0, "小明的iPhone\n"},
        InfoCase{"battery_domain", "iphone.json", {"-q", "com.apple.mobile.battery"}, 0,
                 "BatteryCurrentCapacity: 87\nBatteryIsCharging: true\nFullyCharged: false\n"},
        InfoCase{"phone_number", "iphone.json", {"-k", "PhoneNumber"}, 0, "+86 138 0013 8000\n"},
        InfoCase{"ipad_product", "ipad-no-phone.json", {"-k", "ProductType"}, 0, "iPad11,3\n"},
        // The first run pairs (no record yet); the key is read in the session that follows.
        InfoCase{"unpaired_pairs_first", "unpaired.json", {"-k", "ProductType"}, 0, "iPhone13,2\n"},
        InfoCase{"unknown_product", "unknown-product.json", {"-k", "ProductType"}, 0, "iPhone99,9\n"},
        // ideviceinfo exits with -1 when the handshake fails.
        InfoCase{"invalid_hostid", "invalid-hostid.json", {"-k", "DeviceName"}, 255, ""},
        InfoCase{"session_error", "session-error.json", {"-k", "DeviceName"}, 255, ""},
        // Profiles made from public dumps of real devices.
        InfoCase{"real_iphone12_offset", "real-iphone12.json", {"-k", "TimeZoneOffsetFromUTC"}, 0, "-14400.000000\n"},
        InfoCase{"real_iphone8_capacity", "real-iphone8.json", {"-q", "com.apple.disk_usage", "-k", "TotalDiskCapacity"},
                 0, "64000000000\n"},
        InfoCase{"real_iphone7_serial", "real-iphone7.json", {"-k", "BasebandSerialNumber"}, 0, "yuMYKA==\n"},
        InfoCase{"real_iphone6_colour", "real-iphone6.json", {"-k", "DeviceColor"}, 0, "#3b3b3c\n"},
        InfoCase{"real_ipad5_baseband", "real-ipad5-wifi.json", {"-k", "BasebandStatus"}, 0, "NoTelephonyCapabilty\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(VirtualIphoneTools, FullIdeviceinfoListsEveryDefaultDomainKeyAndLogsTheHandshake)
{
    startWith({"iphone.json"});
    vitest::ToolRun run = tool({"ideviceinfo", "-u", kIphone});
    ASSERT_EQ(run.exitCode, 0);
    std::size_t lines = 0;
    for (char ch : run.out)
        lines += ch == '\n';
    // 50 keys, one of them (SupportedDeviceFamilies) an array printed on two lines.
    EXPECT_EQ(lines, 51u) << run.out;
    EXPECT_NE(run.out.find("TimeZoneOffsetFromUTC: 28800.000000\n"), std::string::npos);
    EXPECT_NE(run.out.find("InternationalMobileEquipmentIdentity: 356789101234563\n"), std::string::npos);
    EXPECT_EQ(vi.requests(kIphone), (std::vector<std::string>{"QueryType", "GetValue Key=ProductVersion",
                                                              "StartSession", "GetValue", "StopSession"}));
}

TEST_F(VirtualIphoneTools, IdevicepairOnALockedPhoneReportsThePasscode)
{
    startWith({"passcode-locked.json"});
    // "validate" on an iOS 7+ device only starts a session; "pair" sends the Pair request.
    vitest::ToolRun run = tool({"idevicepair", "pair"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("because a passcode is set"), std::string::npos) << run.out;
}

// Every profile that behaves as a current phone (TLS sessions, no ValidatePair, trust dialog), driven
// by the tools as a person would: pairing asks the phone, the user taps Trust, then pairing,
// validation and reading work, the reading over an encrypted session.
class CurrentPhoneTools : public VirtualIphoneTools, public ::testing::WithParamInterface<const char *> {};

TEST_P(CurrentPhoneTools, IdevicepairAndIdeviceinfoWorkOnceTrusted)
{
    startWith({});
    const std::string udid = vi.plug(GetParam());
    ASSERT_FALSE(udid.empty()) << vi.lastError();
    std::vector<std::string> state = vi.send("state " + udid).lines;
    ASSERT_GE(state.size(), 4u);
    EXPECT_EQ(state[3], "ssl yes");
    if (state[0] == "locked yes") {
        vitest::ToolRun locked = tool({"idevicepair", "-u", udid, "pair"});
        EXPECT_NE(locked.out.find("because a passcode is set"), std::string::npos) << locked.out;
        ASSERT_TRUE(vi.send("unlock " + udid).ok);
    } else {
        vitest::ToolRun asked = tool({"idevicepair", "-u", udid, "pair"});
        EXPECT_EQ(asked.exitCode, 1);
        EXPECT_NE(asked.out.find("accept the trust dialog"), std::string::npos) << asked.out;
    }
    ASSERT_TRUE(vi.send("trust " + udid).ok);

    vitest::ToolRun paired = tool({"idevicepair", "-u", udid, "pair"});
    EXPECT_EQ(paired.exitCode, 0) << paired.out;
    vitest::ToolRun validated = tool({"idevicepair", "-u", udid, "validate"});
    EXPECT_EQ(validated.exitCode, 0) << validated.out;
    vitest::ToolRun info = tool({"ideviceinfo", "-u", udid, "-k", "ProductVersion"});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_GT(info.out.size(), 1u);
    vitest::ToolRun all = tool({"ideviceinfo", "-u", udid});
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_NE(all.out.find("UniqueDeviceID: " + udid), std::string::npos) << all.out;
    const std::vector<std::string> requests = vi.requests(udid);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "ValidatePair"), 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, CurrentPhoneTools,
                         ::testing::Values("modern-iphone.json", "modern-new-iphone.json", "modern-locked-iphone.json",
                                           "real-iphone12.json", "real-iphone8.json", "real-iphone7.json",
                                           "real-iphone6.json", "real-ipad5-wifi.json"),
                         [](const auto &info) { return vitest::profileTestName(info.param); });

// What Debian's idevicepair and ideviceinfo give against a current phone in each state its user can
// put it in, as a real phone answers them: the tool's exit code and a line of its output.
enum class PhoneState {
    Trusted,      // paired at an earlier plug, unlocked
    JustTrusted,  // the user tapped Trust during this plug
    Untrusted,    // never paired with this computer, or unpaired (`idevicepair unpair`)
    TrustRemoved, // the user removed this computer's trust on the phone (`forget`)
    Locked,       // restarted and not unlocked since (`reboot`), or never paired and locked at plug
    Unlocked,     // the first unlock after the restart
};
struct ToolExpectation {
    std::vector<std::string> args; // after the tool name; "-u <udid>" is added
    int exitCode;
    std::string has;   // a text the output holds ("" when it may be empty)
    std::string lacks; // a text it must not hold ("" for none)
};

const std::map<PhoneState, std::vector<ToolExpectation>> &toolExpectations()
{
    // Without a session a phone gives a few identity keys (ProductVersion among them) and nothing that
    // names its owner, its number or its serial (lockdown_service.cpp): so does `ideviceinfo -s`,
    // whatever the phone thinks of this computer. A restarted phone gives them too (a public
    // `ideviceinfo -s` dump of a locked phone shows them).
    const std::vector<ToolExpectation> simple = {
        {{"ideviceinfo", "-s", "-k", "ProductVersion"}, 0, ".", "ERROR"},
        {{"ideviceinfo", "-s"}, 0, "\nProductType: ", "\nSerialNumber: "},
        {{"ideviceinfo", "-s", "-k", "SerialNumber"}, 0, "", "ERROR"},
    };
    const auto with = [&simple](std::vector<ToolExpectation> rows) {
        rows.insert(rows.begin(), simple.begin(), simple.end());
        return rows;
    };
    // `idevicepair pair` makes a new host identity each time (libimobiledevice 1.3.0): a phone asks its
    // user about every new one, also when it trusts this computer already (blobsaver #234: "asked to
    // Trust again each time"), and while it is locked it refuses with PasswordProtected. Right after
    // the user tapped Trust it takes this computer's next identity without asking (usbmuxd pairs
    // again with a fresh one then, preflight.c). "pair" comes last in each state, since it puts the
    // dialog up.
    const std::vector<ToolExpectation> trusted = with({
        {{"idevicepair", "validate"}, 0, "SUCCESS: Validated pairing", ""},
        {{"ideviceinfo"}, 0, "\nSerialNumber: ", "ERROR"},
        {{"ideviceinfo", "-k", "SerialNumber"}, 0, ".", "ERROR"},
        {{"idevicepair", "pair"}, 1, "accept the trust dialog", ""},
    });
    std::vector<ToolExpectation> justTrusted = trusted;
    justTrusted.back() = {{"idevicepair", "pair"}, 0, "SUCCESS: Paired with device", ""};
    static const std::map<PhoneState, std::vector<ToolExpectation>> table = {
        {PhoneState::Trusted, trusted},
        {PhoneState::JustTrusted, justTrusted},
        // No record: the tools pair first (the dialog goes up) and stop there.
        {PhoneState::Untrusted, with({
                                    {{"idevicepair", "validate"}, 1, "accept the trust dialog", ""},
                                    {{"ideviceinfo"}, 255, "Pairing dialog response pending", ""},
                                    {{"ideviceinfo", "-k", "SerialNumber"}, 255, "Pairing dialog response pending", ""},
                                    {{"idevicepair", "pair"}, 1, "accept the trust dialog", ""},
                                })},
        // The record is still here; the phone refuses its HostID (libimobiledevice #922).
        {PhoneState::TrustRemoved, with({
                                       {{"idevicepair", "validate"}, 1, "is not paired with this host", ""},
                                       {{"ideviceinfo"}, 255, "Invalid HostID", ""},
                                       {{"ideviceinfo", "-k", "SerialNumber"}, 255, "Invalid HostID", ""},
                                       {{"idevicepair", "pair"}, 1, "accept the trust dialog", ""},
                                   })},
        // StartSession answers PasswordProtected before the first unlock (usbmuxd PR #65).
        {PhoneState::Locked, with({
                                 {{"idevicepair", "validate"}, 1, "because a passcode is set", ""},
                                 {{"ideviceinfo"}, 255, "Password protected", ""},
                                 {{"ideviceinfo", "-k", "SerialNumber"}, 255, "Password protected", ""},
                                 {{"idevicepair", "pair"}, 1, "because a passcode is set", ""},
                             })},
        {PhoneState::Unlocked, trusted},
    };
    return table;
}

const char *stateName(PhoneState state)
{
    switch (state) {
    case PhoneState::Trusted:
        return "trusted";
    case PhoneState::JustTrusted:
        return "just trusted";
    case PhoneState::Untrusted:
        return "untrusted";
    case PhoneState::TrustRemoved:
        return "trust removed";
    case PhoneState::Locked:
        return "restarted and locked";
    case PhoneState::Unlocked:
        return "unlocked again";
    }
    return "?";
}

// Every shipped profile that behaves as a current phone.
const char *const kCurrentProfiles[] = {
    "apps-300.json",           "apps-statusless.json",      "backup-bench-iphone.json", "backup-encrypted-iphone.json",
    "backup-iphone.json",      "backup-old-iphone.json",    "battery-empty.json",       "battery-nested.json",
    "files-iphone.json",       "modern-iphone.json",        "modern-locked-iphone.json", "modern-new-iphone.json",
    "real-ipad5-wifi.json",    "real-iphone12.json",        "real-iphone6.json",        "real-iphone7.json",
    "real-iphone8.json",
};

TEST(CurrentProfileList, NamesEveryShippedProfileThatIsNotLenient)
{
    std::vector<std::string> current;
    const std::string folder = VirtualIphone::profilePath("modern-iphone.json");
    for (const auto &entry : std::filesystem::directory_iterator(folder.substr(0, folder.rfind('/')))) {
        if (entry.path().extension() != ".json")
            continue;
        std::ifstream file(entry.path());
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (text.find("\"lenient\": true") == std::string::npos)
            current.push_back(entry.path().filename().string());
    }
    std::sort(current.begin(), current.end());
    EXPECT_EQ(current, std::vector<std::string>(std::begin(kCurrentProfiles), std::end(kCurrentProfiles)));
}

class CurrentPhoneStates : public VirtualIphoneTools, public ::testing::WithParamInterface<const char *> {};

TEST_P(CurrentPhoneStates, DebianToolsGetWhatARealPhoneGivesInEachState)
{
    startWith({});
    const std::string udid = vi.plug(GetParam());
    ASSERT_FALSE(udid.empty()) << vi.lastError();
    // libimobiledevice 1.3.0 seeds the generator of a pairing's HostID with the current second
    // (generate_uuid, common/utils.c), so two pairings within one second carry the same HostID, and a
    // phone that accepted the first takes the second without asking. A "pair" waits for the next
    // second after the runs before it, so each one brings an identity of its own.
    std::time_t lastRun = 0;
    const auto check = [&](PhoneState state) {
        SCOPED_TRACE(stateName(state));
        for (const ToolExpectation &row : toolExpectations().at(state)) {
            if (row.args == std::vector<std::string>{"idevicepair", "pair"})
                while (std::time(nullptr) <= lastRun)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Through a shell, for the tools' error lines on stderr (the words hold no shell syntax).
            std::string command = row.args.front() + " -u " + udid;
            for (size_t i = 1; i < row.args.size(); ++i)
                command += " " + row.args[i];
            const vitest::ToolRun run = tool({"sh", "-c", command + " 2>&1"});
            lastRun = std::time(nullptr);
            EXPECT_EQ(run.exitCode, row.exitCode) << command << "\n" << run.out;
            if (row.has == ".") {
                EXPECT_GT(run.out.size(), 1u) << command;
            } else if (!row.has.empty()) {
                EXPECT_NE(("\n" + run.out).find(row.has), std::string::npos) << command << "\n" << run.out;
            }
            if (!row.lacks.empty()) {
                EXPECT_EQ(("\n" + run.out).find(row.lacks), std::string::npos) << command << "\n" << run.out;
            }
        }
    };
    const auto control = [&](const std::string &command) { ASSERT_TRUE(vi.send(command + " " + udid).ok) << command; };

    // As the profile plugs it: paired (then unpaired by the host), never paired, or never paired and
    // locked (then unlocked: the host that tried to pair meanwhile gets its dialog).
    const std::vector<std::string> state = vi.send("state " + udid).lines;
    ASSERT_FALSE(state.empty());
    if (!vitest::storedHostId(udid).empty()) {
        check(PhoneState::Trusted);
        ASSERT_EQ(tool({"idevicepair", "-u", udid, "unpair"}).exitCode, 0);
    } else if (state[0] == "locked yes") {
        check(PhoneState::Locked);
        control("unlock");
    }
    check(PhoneState::Untrusted);
    control("trust");
    check(PhoneState::JustTrusted);

    control("forget");
    check(PhoneState::TrustRemoved);
    control("trust");

    control("reboot");
    check(PhoneState::Locked);
    control("unlock");
    check(PhoneState::Unlocked);

    // ValidatePair is not served by current phones: the tools never send it.
    const std::vector<std::string> requests = vi.requests(udid);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "ValidatePair"), 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, CurrentPhoneStates, ::testing::ValuesIn(kCurrentProfiles),
                         [](const auto &info) { return vitest::profileTestName(info.param); });

TEST_F(VirtualIphoneTools, IdeviceenterrecoveryMakesTheDeviceLeave)
{
    startWith({"iphone.json"});
    vitest::ToolRun run = tool({"ideviceenterrecovery", kIphone});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(vi.send("list").lines.empty());
    EXPECT_EQ(tool({"idevice_id", "-l"}).out, "");
}

// idevicediagnostics reads the battery entry as it reads a phone's: Diagnostics → IORegistry → the
// profile's entry; a device without the entry makes it fail.
TEST_F(VirtualIphoneTools, IdevicediagnosticsReadsTheBatteryEntry)
{
    startWith({"iphone.json", "ipad-no-phone.json"});
    vitest::ToolRun run = tool({"idevicediagnostics", "-u", kIphone, "ioregentry", "AppleSmartBattery"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char *expected : {"<key>IORegistry</key>", "<key>CycleCount</key>", "<integer>412</integer>",
                                 "<key>NominalChargeCapacity</key>", "<integer>2706</integer>",
                                 "<key>Temperature</key>", "<integer>3050</integer>"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;

    run = tool({"idevicediagnostics", "-u", "00008027-000C35A21E88802E", "ioregentry", "AppleSmartBattery"});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.out.find("<key>IORegistry</key>"), std::string::npos);
    EXPECT_EQ(vi.requests("00008027-000C35A21E88802E").back(), "diagnostics Goodbye");
}

} // namespace
