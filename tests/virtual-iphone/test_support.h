// Helpers shared by the virtual iPhone's tests: RAII wrappers over libimobiledevice handles and a
// runner for command-line tools.
#pragma once

#include "virtual_iphone_fixture.h"

#include <gtest/gtest.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>

#include <string>
#include <vector>

namespace vitest {

// One idevice_t plus a lockdown client without handshake, freed in reverse order.
struct Lockdown {
    idevice_t device = nullptr;
    lockdownd_client_t client = nullptr;
    idevice_error_t deviceResult = IDEVICE_E_UNKNOWN_ERROR;
    lockdownd_error_t clientResult = LOCKDOWN_E_UNKNOWN_ERROR;

    explicit Lockdown(const std::string &udid);
    ~Lockdown();
    Lockdown(const Lockdown &) = delete;
    Lockdown &operator=(const Lockdown &) = delete;
    bool ok() const { return client != nullptr; }

    // Reads the host's pair record from usbmuxd and starts a session with its HostID.
    lockdownd_error_t startSession();
    // Lets libimobiledevice read the phone's version through its own handshake (on a connection of
    // its own, with a trial session), as a real host does before its sessions: without it the
    // session's TLS stops at 1.0, which a current phone refuses. Needs a stored pair record.
    bool readVersion();
    std::string sessionId;
};

// Owns a plist tree.
struct Plist {
    plist_t node = nullptr;
    Plist() = default;
    explicit Plist(plist_t n) : node(n) {}
    ~Plist()
    {
        if (node)
            plist_free(node);
    }
    Plist(const Plist &) = delete;
    Plist &operator=(const Plist &) = delete;
};

// HostID of the pair record usbmuxd holds for udid; empty when there is none.
using kelm::test::storedHostId;

// A parameterised test's name for a profile file: "real-iphone12.json" -> "real_iphone12".
std::string profileTestName(const std::string &profile);

// UDIDs that libimobiledevice lists.
std::vector<std::string> listedUdids();

struct ToolRun {
    int exitCode = -1;
    std::string out;
};
// Runs a program (argv[0] found through PATH) with the given extra environment and collects its
// stdout. stderr goes to the test's output.
ToolRun runTool(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});

// A test with one virtual iPhone server: startWith starts it with the profiles plugged and points
// this process's libusbmuxd at it; tool runs a command-line client against the same server.
class ServerTest : public ::testing::Test {
protected:
    void startWith(const std::vector<std::string> &profiles)
    {
        ASSERT_FALSE(vi.start(profiles).empty()) << vi.lastError();
        vi.exportAddress();
    }
    ToolRun tool(std::vector<std::string> argv)
    {
        return runTool(argv, {"USBMUXD_SOCKET_ADDRESS=" + vi.usbmuxdAddress()});
    }
    kelm::test::VirtualIphone vi;
};

} // namespace vitest
