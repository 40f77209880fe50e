// The checking client of usbmuxd's socket over POSIX sockets (usbmux_client.h). The wire format is
// usbmuxd's plist protocol: a 16-byte header (length, version 1, message 8 = plist, tag; host byte
// order) and an XML property list.
#include "platform/usbmux/usbmux_client.h"

#include "platform/system/system_root.h"

#include <plist/plist.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::usbmux {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPlistVersion = 1;
constexpr uint32_t kPlistMessage = 8;
constexpr uint32_t kHeaderSize = 16;
// A device list or a pair record is a few KiB; more than this is not usbmuxd talking.
constexpr uint32_t kMaximumReply = 4u * 1024u * 1024u;

class Socket {
public:
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
};

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

Outcome outcomeOfErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return Outcome::NoSocket;
    case ECONNREFUSED:
        return Outcome::Refused;
    case EACCES:
    case EPERM:
        return Outcome::PermissionDenied;
    default:
        return Outcome::Failed;
    }
}

struct Step {
    Outcome outcome = Outcome::Answered;
    std::string detail;
};

Step failure(Outcome outcome, int error) { return {outcome, std::strerror(error)}; }

// Opens a non-blocking connection to the daemon and waits for it within the deadline.
Step connectDaemon(const SocketAddress &address, Clock::time_point deadline, Socket &socket)
{
    if (!address.tcp) {
        struct stat info {};
        if (::stat(address.path.c_str(), &info) != 0)
            return failure(outcomeOfErrno(errno), errno);
        if (!S_ISSOCK(info.st_mode))
            return {Outcome::NotASocket, "not a socket"};
        sockaddr_un target{};
        target.sun_family = AF_UNIX;
        if (address.path.size() >= sizeof(target.sun_path))
            return {Outcome::Failed, "socket path too long"};
        std::memcpy(target.sun_path, address.path.c_str(), address.path.size() + 1);
        socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (socket.fd < 0)
            return failure(Outcome::Failed, errno);
        if (::connect(socket.fd, reinterpret_cast<const sockaddr *>(&target), sizeof(target)) == 0)
            return {};
    } else {
        // Only this machine: the program never reaches out to another address.
        if (address.host != "127.0.0.1" && address.host != "localhost")
            return {Outcome::Failed, "not this machine's address: " + address.host};
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(address.port));
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socket.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (socket.fd < 0)
            return failure(Outcome::Failed, errno);
        if (::connect(socket.fd, reinterpret_cast<const sockaddr *>(&target), sizeof(target)) == 0)
            return {};
    }
    if (errno != EINPROGRESS && errno != EAGAIN)
        return failure(outcomeOfErrno(errno), errno);
    pollfd waiting{socket.fd, POLLOUT, 0};
    if (::poll(&waiting, 1, remainingMs(deadline)) <= 0)
        return {Outcome::NoAnswer, "connect timed out"};
    int error = 0;
    socklen_t length = sizeof(error);
    ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0)
        return failure(outcomeOfErrno(error), error);
    return {};
}

Step sendAll(int fd, const std::string &bytes, Clock::time_point deadline)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return failure(errno == EPIPE || errno == ECONNRESET ? Outcome::NoAnswer : Outcome::Failed, errno);
        pollfd waiting{fd, POLLOUT, 0};
        if (::poll(&waiting, 1, remainingMs(deadline)) <= 0)
            return {Outcome::NoAnswer, "send timed out"};
    }
    return {};
}

Step receiveExactly(int fd, size_t size, std::string &bytes, Clock::time_point deadline)
{
    bytes.assign(size, '\0');
    size_t got = 0;
    while (got < size) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, remainingMs(deadline)) <= 0)
            return {Outcome::NoAnswer, got == 0 && size == kHeaderSize ? "no reply" : "reply cut short"};
        const ssize_t n = ::recv(fd, bytes.data() + got, size - got, 0);
        if (n == 0)
            return {Outcome::NoAnswer, "connection closed"};
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return failure(Outcome::NoAnswer, errno);
        }
        got += static_cast<size_t>(n);
    }
    return {};
}

uint32_t readU32(const std::string &bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value; // host byte order, as usbmuxd writes it
}

// The XML property list of a request: the keys libusbmuxd sends with each one, plus `extra`.
std::string requestPlist(const char *messageType, const char *extraKey, const std::string &extraValue)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "MessageType", plist_new_string(messageType));
    plist_dict_set_item(dict, "ClientVersionString", plist_new_string("KelmTools connection check"));
    plist_dict_set_item(dict, "ProgName", plist_new_string("KelmTools"));
    plist_dict_set_item(dict, "kLibUSBMuxVersion", plist_new_uint(3));
    if (extraKey)
        plist_dict_set_item(dict, extraKey, plist_new_string(extraValue.c_str()));
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(dict, &xml, &length);
    std::string text = xml ? std::string(xml, length) : std::string();
    std::free(xml);
    plist_free(dict);
    return text;
}

// One request and its reply payload on a fresh connection, within `limit`.
Step roundTrip(const std::string &payload, std::chrono::milliseconds limit, std::string &reply)
{
    const Clock::time_point deadline = Clock::now() + limit;
    Socket socket;
    if (Step connected = connectDaemon(daemonAddress(), deadline, socket); connected.outcome != Outcome::Answered)
        return connected;
    std::string packet(kHeaderSize, '\0');
    const uint32_t header[4] = {static_cast<uint32_t>(kHeaderSize + payload.size()), kPlistVersion, kPlistMessage, 1};
    std::memcpy(packet.data(), header, sizeof(header));
    packet += payload;
    if (Step sent = sendAll(socket.fd, packet, deadline); sent.outcome != Outcome::Answered)
        return sent;
    std::string head;
    if (Step got = receiveExactly(socket.fd, kHeaderSize, head, deadline); got.outcome != Outcome::Answered)
        return got;
    const uint32_t length = readU32(head, 0);
    if (length < kHeaderSize || length > kMaximumReply || readU32(head, 8) != kPlistMessage)
        return {Outcome::BadReply, "unexpected reply header"};
    return receiveExactly(socket.fd, length - kHeaderSize, reply, deadline);
}

} // namespace

std::string SocketAddress::shown() const { return tcp ? host + ":" + std::to_string(port) : path; }

SocketAddress daemonAddress()
{
    SocketAddress address;
    const char *variable = std::getenv("USBMUXD_SOCKET_ADDRESS");
    const std::string value = variable ? variable : "";
    if (value.rfind("UNIX:", 0) == 0 && value.size() > 5) {
        address.path = value.substr(5);
        address.fromEnvironment = true;
        return address;
    }
    if (const size_t colon = value.rfind(':'); colon != std::string::npos && colon > 0 && value.rfind("UNIX:", 0) != 0) {
        const std::string port = value.substr(colon + 1);
        char *end = nullptr;
        const long number = std::strtol(port.c_str(), &end, 10);
        if (!port.empty() && end && *end == '\0' && number > 0 && number < 65536) {
            address.tcp = true;
            address.host = value.substr(0, colon);
            address.port = static_cast<int>(number);
            address.fromEnvironment = true;
            return address;
        }
    }
    address.path = platform::system::systemPath("/var/run/usbmuxd");
    return address;
}

ListResult listDevices(std::chrono::milliseconds limit)
{
    ListResult result;
    std::string reply;
    const Step step = roundTrip(requestPlist("ListDevices", nullptr, {}), limit, reply);
    result.outcome = step.outcome;
    result.detail = step.detail;
    if (step.outcome != Outcome::Answered)
        return result;
    if (auto devices = parseDeviceList(reply)) {
        result.devices = std::move(*devices);
        return result;
    }
    result.outcome = Outcome::BadReply;
    const std::optional<int64_t> number = parseResultNumber(reply);
    result.detail = number ? "result " + std::to_string(*number) : "not a device list";
    return result;
}

PairRecordResult readPairRecord(const std::string &udid, std::chrono::milliseconds limit)
{
    PairRecordResult result;
    std::string reply;
    const Step step = roundTrip(requestPlist("ReadPairRecord", "PairRecordID", udid), limit, reply);
    result.outcome = step.outcome;
    result.detail = step.detail;
    if (step.outcome != Outcome::Answered)
        return result;
    if (std::optional<std::string> record = parsePairRecordData(reply)) {
        result.present = true;
        result.record = std::move(*record);
        return result;
    }
    if (const std::optional<int64_t> number = parseResultNumber(reply)) {
        result.resultNumber = *number;
        return result;
    }
    result.outcome = Outcome::BadReply;
    result.detail = "not a pair record reply";
    return result;
}

} // namespace platform::usbmux
