// libFuzzer target: any bytes a device could send as a lockdown reply (binary or XML plist), parsed by
// libplist as libimobiledevice does, then converted to CF objects. Nothing may crash, assert, leak
// or run out of stack; a refused value is NULL with kAMDInvalidResponseError. Run by scripts/fuzz.
#include "mobiledevice.h"
#include "plist_to_cf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    plist_t node = nullptr;
    plist_from_memory(reinterpret_cast<const char *>(data), static_cast<uint32_t>(size), &node);
    if (node == nullptr)
        return 0;
    int32_t failure = -1;
    CFTypeRef value = amd::cfFromPlist(node, &failure);
    if ((value == nullptr) != (failure != kAMDSuccess) && plist_get_node_type(node) != PLIST_NONE)
        std::abort(); // a refusal and a value never go together
    if (value != nullptr)
        CFRelease(value);
    plist_free(node);
    return 0;
}
