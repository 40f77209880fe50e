// Checks on a lockdown frame before libplist parses it. libplist 2.2 parses binary plists
// recursively (a reply 100,000 arrays deep overflows the stack inside plist_from_bin, before any
// conversion of ours runs) and copies an object once per reference to it (a few KiB of shared
// references can stand for gigabytes). A frame that is too deep or too wide is refused unparsed.
#pragma once

#include <cstddef>
#include <string_view>

namespace amd {

// Longest lockdown frame accepted (body bytes). Real replies are a few KiB; a whole domain with
// certificates a few tens of KiB.
inline constexpr std::size_t kMaxFrameBytes = 16 * 1024 * 1024;

// True when `frame` (a binary or XML plist) nests arrays and dictionaries at most `maxDepth` levels
// and a binary plist's objects, counted once per reference, number at most `maxObjects`. False for
// anything deeper or larger, and for a binary plist whose tables point outside it. Text that is
// neither form is let through (libplist refuses it). Pure, any thread.
bool frameShapeAllowed(std::string_view frame, int maxDepth, std::size_t maxObjects);

} // namespace amd
