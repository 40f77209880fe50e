// A client of the phone daemon's socket for checking it: where the socket is, one ListDevices
// round trip and one ReadPairRecord, each within a time limit of its own and with the exact reason
// when it fails (no socket, nobody listening, no permission, no answer). The program's device
// libraries talk to the same daemon through libusbmuxd; this client only looks, it never pairs.
#pragma once

#include "platform/usbmux/usbmux_replies.h"

#include <chrono>
#include <string>
#include <vector>

namespace platform::usbmux {

// Where the daemon is reached, as libusbmuxd reaches it: "UNIX:<path>" in $USBMUXD_SOCKET_ADDRESS
// names a socket path, "<host>:<port>" a TCP address (only 127.0.0.1 / localhost is connected to;
// another host is reported as Failed without any connection); otherwise
// the daemon's own socket /var/run/usbmuxd, under the system root (system_root.h).
struct SocketAddress {
    bool tcp = false;
    std::string path;  // UNIX socket path (UTF-8), when !tcp
    std::string host;  // when tcp
    int port = 0;      // when tcp
    bool fromEnvironment = false;
    std::string shown() const; // "/var/run/usbmuxd" or "127.0.0.1:27015"
};
SocketAddress daemonAddress();

enum class Outcome {
    Answered,         // a reply usbmuxd would send
    NoSocket,         // nothing at the path (ENOENT)
    NotASocket,       // something else stands at the path
    Refused,          // the socket exists and nobody accepts (ECONNREFUSED): the daemon stopped or crashed
    PermissionDenied, // this user may not reach or open the socket (EACCES / EPERM)
    NoAnswer,         // connected, but no complete reply within the limit
    BadReply,         // a reply that is not what usbmuxd sends
    Failed,           // anything else (detail says what)
};

struct ListResult {
    Outcome outcome = Outcome::Failed;
    std::string detail; // the system's words for a failure (strerror), empty when answered
    std::vector<MuxDevice> devices;
};
// Connects, sends ListDevices and reads the reply, all within `limit`. Any thread.
ListResult listDevices(std::chrono::milliseconds limit);

struct PairRecordResult {
    Outcome outcome = Outcome::Failed;
    bool present = false; // answered with a record
    int64_t resultNumber = 0; // usbmuxd's result number when it answered without a record (2 = none)
    std::string record;   // the record's bytes when present
    std::string detail;
};
// Asks usbmuxd for the pair record it keeps for `udid`, within `limit`. Reading never pairs and never
// changes a record. Any thread.
PairRecordResult readPairRecord(const std::string &udid, std::chrono::milliseconds limit);

} // namespace platform::usbmux
