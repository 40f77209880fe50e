// Conversion of device values (libplist nodes) into CoreFoundation objects for the program.
#pragma once

#include "corefoundation.h"

#include <plist/plist.h>

namespace amd {

// A new +1 CF object for node, or NULL for NULL / PLIST_NONE. Strings -> CFString (invalid UTF-8
// bytes become '?'), integers and UIDs -> CFNumber type 4 (64-bit; unsigned values above
// INT64_MAX wrap), reals -> type 6 (double), booleans -> kCFBooleanTrue/False, data -> CFData,
// arrays -> CFArray, dictionaries -> CFDictionary with CFString keys, dates -> CFDate. The node is
// not changed or freed. Any thread.
CFTypeRef cfFromPlist(plist_t node);

// The UTF-8 text of a CF string (valid as long as the string), for handing keys and names to
// libimobiledevice; nullptr for NULL or a non-string. Any thread.
const char *utf8OfCFString(CFStringRef text);

} // namespace amd
