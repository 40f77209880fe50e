// libFuzzer target: any bytes a device could send as a lockdown frame, checked by the frame guard
// before libplist parses them, as AMDeviceCopyValue does. Nothing may crash or run out of stack, and a
// frame the guard lets through never parses into a tree deeper than the guard counted (its XML walk
// must see the nesting exactly as libplist's reader does). Run by scripts/fuzz.
#include "frame_guard.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr int kDepth = 8; // small, so the fuzzer reaches it with short inputs
    const std::string_view frame(reinterpret_cast<const char *>(data), size);
    if (size < 8 || !amd::frameShapeAllowed(frame, kDepth, 4096, 1024 * 1024))
        return 0;
    plist_t node = nullptr;
    plist_from_memory(frame.data(), static_cast<uint32_t>(size), &node);
    if (node == nullptr)
        return 0;
    if (!amd::plistDepthWithin(node, kDepth))
        std::abort(); // the guard counted less nesting than libplist built
    amd::freePlistFlat(node);
    return 0;
}
