// What an interrupted install leaves on the phone: the package uploaded to PublicStaging under a name
// of this program's own (kelm-*). Such packages are removed at the next connection of that phone,
// and at every listing. So that a phone is only searched when something may have been left, a note
// per phone (an empty file named by its UDID in the program's data folder) is made before an upload
// starts and taken away once the phone's PublicStaging holds nothing of ours any more.
#pragma once

#include <cstdint>
#include <string>

// The folder of a staged package and the prefix of its name.
inline constexpr char kStagingFolder[] = "PublicStaging";
inline constexpr char kStagedPrefix[] = "kelm-";

// Before an upload to the phone of udid.
void NoteStagedPackage(const std::string &udid);
// After the package of an upload to the phone of udid was removed again.
void ForgetStagedPackage(const std::string &udid);
// Removes our packages from the phone's PublicStaging and, when its listing succeeded, the phone's
// note. Returns how many were removed. Any thread but the window thread: it waits on the phone.
int RemoveLeftStagedPackages(uint32_t device, const std::string &udid);
// At the start of a session with device (device thread): removes what an interrupted install left,
// when that phone has a note; logs how many packages went. No request reaches a phone without one.
void RemoveStagedPackagesOnArrival(uint32_t device);
