// The virtual device's diagnostics_relay endpoint. Messages are property lists behind a 4-byte
// big-endian length, as on lockdown. Answers, in the shape idevicediagnostics prints from a phone:
//   IORegistry with EntryName (or EntryClass) of a profile entry -> Status Success,
//                                               Diagnostics { IORegistry { ...entry... } }
//   IORegistry of an entry the profile lacks -> Status Failure
//   Goodbye -> Status Success, then the connection ends
//   anything else -> Status UnknownRequest
// Errors and delays of the profile apply with the selectors "IORegistry:<entry>" and "IORegistry";
// an injected error is sent as Status <error>, "!close" drops the connection unanswered.
#include "diagnostics_relay_service.h"

#include "device_registry.h"
#include "device_tls.h"
#include "log.h"


namespace vi {
namespace {

constexpr uint32_t kMaxMessage = 1024 * 1024;

PlistNode statusReply(const char *status)
{
    PlistNode dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "Status", plist_new_string(status));
    return dict;
}

} // namespace

void serveDiagnosticsRelay(Registry &registry, const std::shared_ptr<Device> &device, int fd)
{
    LockdownChannel channel(fd); // stays in plain text
    for (;;) {
        PlistNode msg;
        if (!channel.readMessage(msg, kMaxMessage, "diagnostics_relay"))
            return;
        const std::string request = dictString(msg.get(), "Request");
        if (request.empty()) {
            logLine("diagnostics_relay: message without Request, dropping connection");
            return;
        }
        std::string entryName = dictString(msg.get(), "EntryName");
        if (entryName.empty())
            entryName = dictString(msg.get(), "EntryClass");
        const std::string logEntry = entryName.empty() ? request : request + " Entry=" + entryName;
        logLine(device->udid + " diagnostics <- " + logEntry);

        int delayMs = 0;
        std::string injected;
        PlistNode reply;
        {
            std::lock_guard lock(registry.mutex());
            device->requestLog.push_back("diagnostics " + logEntry);
            const Injection found = injectionFor(*device, requestSelectors(request, "", entryName));
            delayMs = found.delayMs;
            injected = found.error;
            if (request == "IORegistry") {
                auto found = device->ioregistry.find(entryName);
                if (found == device->ioregistry.end()) {
                    reply = statusReply("Failure");
                } else {
                    reply = statusReply("Success");
                    plist_t diagnostics = plist_new_dict();
                    plist_dict_set_item(diagnostics, "IORegistry", found->second.copy());
                    plist_dict_set_item(reply.get(), "Diagnostics", diagnostics);
                }
            } else if (request == "Goodbye") {
                reply = statusReply("Success");
            } else {
                reply = statusReply("UnknownRequest");
            }
        }
        if (delayMs > 0 && !registry.delay(*device, delayMs))
            return;
        if (injected == "!close")
            return;
        if (!injected.empty())
            reply = statusReply(injected.c_str());
        if (!channel.writeFrame(plistToXml(reply.get())) || request == "Goodbye")
            return;
    }
}

} // namespace vi
