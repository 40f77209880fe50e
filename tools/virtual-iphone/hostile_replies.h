// The hostile modes of the virtual iPhone: answers a broken or lying device gives, chosen like an
// injected error (profile "errors", control command "error") by a name starting with '!' other than
// "!close". They test that the host survives them; no real device means to send them.
//
//   !silent       no answer at all; the connection stays open until the host closes it
//   !flood=N      the true answer, then N frames nobody asked for ({"Request": "Flood"})
//   !nul          GetValue answered with the UTF-16 string "ab\0cd" (binary plist)
//   !nulkey       GetValue answered with the dictionary {"K\0ey": "v\0w"} (binary plist, UTF-16)
//   !deep=N       GetValue answered with N arrays nested in each other (binary plist)
//   !huge=N       GetValue answered with a string of N bytes 'x'
//   !xmldeep=N    GetValue answered in XML with N nested arrays, each followed by a comment that
//                 holds "</array>" (text to an XML reader, a closing tag to a flat reading)
//   !shared=N,B   GetValue answered with an array of N references to one string of B bytes (binary)
#pragma once

#include <string>

namespace vi {

class LockdownChannel;

// True when `injected` names one of the modes above.
bool isHostileMode(const std::string &injected);

// What the lockdown service does for a hostile mode.
enum class HostileAction {
    Replaced, // the answer was sent here: read the next request
    Silent,   // send nothing
    Flood,    // send the true answer, then sendFlood(channel, hostileFloodCount(injected))
    Gone,     // the connection broke while sending
};

// Sends the replacing answer of `injected` for `request` (GetValue of `key` in `domain`) on the
// connection (encrypted when its session is), or says what else to do.
HostileAction serveHostile(LockdownChannel &channel, const std::string &injected, const std::string &request,
                           const std::string &domain, const std::string &key);

// Sends `count` unrequested frames; false when the connection broke.
bool sendFlood(LockdownChannel &channel, long count);
long hostileFloodCount(const std::string &injected);

} // namespace vi
