// The check of an app package before anything of it is sent to a phone: is it a package at all, what
// app it holds, and would this phone take it (system version, device family). Every refusal comes
// with a sentence for the user; nothing here talks to the phone.
#pragma once

#include "platform/archive/app_package.h"

#include <string>

struct IpaCheck {
    bool ok = false;
    std::string message; // the refusal in words (GBK), empty when ok
    platform::archive::AppPackage package;
};

// phoneVersion: the phone's ProductVersion ("18.4.1"; empty: not checked); deviceClass: its
// DeviceClass ("iPhone", "iPad", "iPod"; empty: not checked). An iPhone-only app (family 1) installs
// on an iPad; an iPad-only app (family 2) is refused on an iPhone or iPod. Any thread.
IpaCheck CheckIpa(const std::string &path, const std::string &phoneVersion, const std::string &deviceClass);
// The same rules for a package already read (the fuzz target and the tests use it).
IpaCheck CheckIpaPackage(platform::archive::AppPackage package, const std::string &phoneVersion,
                         const std::string &deviceClass);

// True when dotted version a is lower than b ("9.3" < "10.0"; missing parts count as 0).
bool VersionBelow(const std::string &a, const std::string &b);
