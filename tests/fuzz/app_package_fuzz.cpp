// libFuzzer target: any bytes as an app package (.ipa), read as the app manager reads one before an
// install: the zip directory, Payload/<Name>.app/Info.plist, the property list, the phone's rules.
// Nothing may crash, leak, hang or inflate more than the size limit. Run by scripts/fuzz.
#include "apps/ipa_check.h"
#include "platform/archive/app_package.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    platform::archive::AppPackage package = platform::archive::readAppPackageBytes(data, size);
    const IpaCheck check = CheckIpaPackage(package, "18.4.1", "iPhone");
    if (check.ok == check.message.empty())
        return 0;
    __builtin_trap(); // a refusal always comes with words, an accepted package never does
}
