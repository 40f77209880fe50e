// The device side of an encrypted lockdown session: the device's key and certificate, and the
// connection that switches from plain text to TLS after StartSession (and back after StopSession),
// as lockdownd does on every phone of the last decade.
#pragma once

#include "plist_node.h"

#include <cstdint>
#include <memory>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

namespace vi {

// A device's TLS identity: its RSA key and a certificate for that key. Shared by every connection
// of the device; immutable once made, so any thread may use it.
// The DER bytes of a PEM certificate; empty when the text holds none.
std::string certificateDer(const std::string &pem);

class DeviceIdentity {
public:
    ~DeviceIdentity();
    DeviceIdentity(const DeviceIdentity &) = delete;
    DeviceIdentity &operator=(const DeviceIdentity &) = delete;

    // From a PEM private key (PKCS#1 or PKCS#8); an empty text takes the built-in test key. Returns
    // nullptr and a reason in error when the key cannot be read or the certificate not made.
    static std::shared_ptr<DeviceIdentity> make(const std::string &privateKeyPem, std::string &error);

    // The public key as lockdown's DevicePublicKey carries it: PEM PKCS#1 ("BEGIN RSA PUBLIC KEY").
    const std::string &publicKeyPem() const { return publicKeyPem_; }
    ssl_ctx_st *context() const { return ctx_; }

private:
    DeviceIdentity() = default;
    ssl_ctx_st *ctx_ = nullptr;
    std::string publicKeyPem_;
};

// One lockdown connection (or one of a service that frames its messages as lockdown does): plain
// reads and writes on the socket until startTls, then through TLS until endTls. Owned by the
// connection's thread; the descriptor stays owned by the caller.
class LockdownChannel {
public:
    explicit LockdownChannel(int fd) : fd_(fd) {}
    ~LockdownChannel();
    LockdownChannel(const LockdownChannel &) = delete;
    LockdownChannel &operator=(const LockdownChannel &) = delete;

    bool readExact(void *buf, std::size_t n);
    bool writeAll(const void *buf, std::size_t n);
    // Sends body behind its 4-byte big-endian length, as lockdown and its services frame every
    // message, in one write: the client reads the length with a single recv.
    bool writeFrame(const std::string &body);

    // Reads one message as lockdown and its plist services frame it: a 4-byte big-endian length, then
    // that many bytes. False when the connection ended, or the length is 0 or above maxLength (logged
    // under `service`: the connection is then dropped). message is empty when the body is not a
    // property list.
    bool readMessage(PlistNode &message, uint32_t maxLength, const char *service);
    // Reads and drops whatever the host sends until it closes the connection: a phone gone silent
    // answers nothing more, but the host must see silence, not a closed socket.
    void readUntilClosed();

    // Waits up to ms milliseconds for the next request to begin (or the connection to end, which
    // the following read reports). False when nothing happened in time.
    bool waitForRequest(int ms);

    // Server side of the handshake the host starts right after the StartSession reply, accepting
    // TLS 1.0 or 1.2 and up to 1.2 (minVersion 10 or 12). False when it fails (the connection is then
    // unusable), also when the host offers nothing new enough.
    // With expectedClientCertificate (DER) not empty, the host must present exactly that certificate
    // as its client certificate, else the handshake fails (a phone checks the host's certificate
    // against what it stored at Pair).
    bool startTls(const DeviceIdentity &identity, int minVersion, const std::string &expectedClientCertificate = {});
    // Back to plain text after the StopSession reply. The host may still send its TLS close_notify
    // alert; the next read drops it.
    void endTls();
    bool encrypted() const { return ssl_ != nullptr; }
    // The TLS version agreed on ("TLSv1.2"), or "" in plain text.
    std::string tlsVersion() const;

private:
    bool dropCloseNotify();
    int fd_;
    ssl_st *ssl_ = nullptr;
    bool closeNotifyMayFollow_ = false;
};

} // namespace vi
