// Checks on a lockdown frame before libplist parses it. libplist 2.2 parses binary plists
// recursively (a reply 100,000 arrays deep overflows the stack inside plist_from_bin, before any
// conversion of ours runs) and copies an object once per reference to it (a few KiB of shared
// references can stand for gigabytes); its XML reader parses without recursion, but plist_free
// recurses once per level of what it built. A frame that is too deep or too wide is refused unparsed.
#pragma once

#include <plist/plist.h>

#include <cstddef>
#include <string_view>

namespace amd {

// Longest lockdown frame accepted (body bytes). Real replies are a few KiB; a whole domain with
// certificates a few tens of KiB.
inline constexpr std::size_t kMaxFrameBytes = 16 * 1024 * 1024;

// True when `frame` (a binary or XML plist) nests arrays and dictionaries at most `maxDepth` levels
// and, for a binary plist, its objects counted once per reference number at most `maxObjects` and its
// strings and data counted once per reference hold at most `maxBytes` (libplist copies an object for
// every reference to it). An XML plist's nesting is counted on the tokens libplist's own XML reader
// sees, so tags inside CDATA sections, comments, quoted attribute values or processing instructions
// count for nothing. False for anything deeper or larger, and for a binary plist whose tables point
// outside it. Text that is neither form is let through (libplist refuses it). Pure, any thread.
bool frameShapeAllowed(std::string_view frame, int maxDepth, std::size_t maxObjects, std::size_t maxBytes);

// True when the parsed `node` nests arrays and dictionaries at most `maxDepth` levels (counted
// without recursion). A second check behind frameShapeAllowed: a tree deeper than that must not reach
// plist_free, which recurses once per level.
bool plistDepthWithin(plist_t node, int maxDepth);

// Frees `node` (a root) without recursing deeper than one level: the deepest leaves first.
void freePlistFlat(plist_t node);

} // namespace amd
