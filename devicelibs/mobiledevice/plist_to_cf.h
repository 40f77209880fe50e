// Conversion of device values (libplist nodes) into CoreFoundation objects for the program.
//
// Everything here comes from a device, which may be broken or hostile, so the conversion has limits
// and never trusts a node: no libplist call that asserts on odd input is made, nothing recurses on
// the stack, and every size is bounded.
#pragma once

#include "corefoundation.h"

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>

namespace amd {

// Nesting levels of arrays and dictionaries that a value may have (the value itself is level 1).
// Real answers nest three levels at most (a whole domain holding arrays of dictionaries).
inline constexpr int kMaxValueDepth = 64;
// A device text (string or dictionary key) longer than this many UTF-8 bytes is cut at a character
// boundary and ends in U+2026 "…", so the cut shows wherever the text does. The longest real device
// texts (certificates are data, not text) are a few hundred bytes.
inline constexpr std::size_t kMaxTextBytes = 64 * 1024;
// Larger data values are refused: bytes cannot show a cut, and the largest real ones (certificates,
// keys) are a few KiB.
inline constexpr std::size_t kMaxDataBytes = 1024 * 1024;
// Elements (every node, containers included) and bytes (texts and data together) in one value. A
// whole domain of a real device is a few hundred elements and a few tens of KiB.
inline constexpr std::size_t kMaxValueElements = 100000;
inline constexpr std::size_t kMaxValueBytes = 8 * 1024 * 1024;

// A new +1 CF object for node, or NULL for NULL / PLIST_NONE / a refused value. Strings -> CFString
// (cut at the first NUL character: a device's texts are C strings on the wire and libplist itself
// cuts 8-bit strings there, so UTF-16 ones with a NUL are read the same way; invalid UTF-8 bytes
// become '?'; longer than kMaxTextBytes: cut, ending in "…"), integers and UIDs -> CFNumber type 4
// (64-bit; unsigned values above INT64_MAX wrap), reals -> type 6 (double), booleans ->
// kCFBooleanTrue/False, data -> CFData, arrays -> CFArray, dictionaries -> CFDictionary with CFString
// keys (keys are device texts too), dates -> CFDate. The node is not changed or freed.
//
// *failure (when not NULL) is set to kAMDSuccess, or to kAMDInvalidResponseError when the value was
// refused: deeper than kMaxValueDepth, a data value above kMaxDataBytes, or more than
// kMaxValueElements / kMaxValueBytes in all. A refused value gives NULL as a whole, never a part.
// Any thread.
CFTypeRef cfFromPlist(plist_t node, int32_t *failure = nullptr);

// The UTF-8 text of a CF string (valid as long as the string), for handing keys and names to
// libimobiledevice; nullptr for NULL or a non-string. Any thread.
const char *utf8OfCFString(CFStringRef text);

} // namespace amd
