// libFuzzer target: any bytes a phone could send as its DevicePublicKey, read as the library reads
// them before it makes the phone's certificate for a pairing. Nothing may crash or leak. Run by
// scripts/fuzz.
#include "host_identity.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    amd::devicePublicKeyReadable(std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}
