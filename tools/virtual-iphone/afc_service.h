// The virtual device's com.apple.afc endpoint: AFC as a current phone serves it, over the device's
// media area (media_area.h). house_arrest hands its connections here too, rooted in an app's folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vi {

class Registry;
class MediaArea;
struct Device;

// Runs on the tunnel's thread until the client closes, sends a malformed packet, the device leaves
// or the server stops. Does not close fd.
void serveAfc(Registry &registry, const std::shared_ptr<Device> &device, int fd);

// Asked before each answer with the operation's name ("FileRead"): may wait (an injected delay),
// set status to refuse with that AFC status, or return false to end the connection unanswered.
using AfcInjection = std::function<bool(const std::string &operation, uint64_t &status)>;

// The same over any served tree; who names the device (and app) in the log. Model is the answer to
// GetDeviceInfo's Model.
void serveAfcArea(MediaArea &area, const std::string &who, const std::string &model, int fd,
                  const AfcInjection &inject = {});

// The injections of device's profile and control commands for AFC: errors and delays under the
// selectors "AFC:<operation>" and "AFC"; an error is an AFC status number, or "!close".
AfcInjection afcInjectionFor(Registry &registry, const std::shared_ptr<Device> &device);

} // namespace vi
