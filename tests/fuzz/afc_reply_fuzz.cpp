// libFuzzer target: any bytes a device could send on an AFC connection, read as the library reads
// a reply: the header first, then its body as a status, a name list and a key/value list, and the
// numbers in it. Nothing may crash, read outside the input, or accept a header whose lengths do not
// add up. Run by scripts/fuzz.
#include "afc_packet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace amd::afc;
    const std::optional<Header> h = readHeader(data, size);
    if (h && (h->thisLength < kHeaderSize || h->entireLength < h->thisLength || h->entireLength > kMaxReplyLength))
        std::abort();
    const std::string_view body =
        size > kHeaderSize ? std::string_view(reinterpret_cast<const char *>(data) + kHeaderSize, size - kHeaderSize)
                           : std::string_view();
    (void)readU64(body);
    for (const std::string &name : readNames(body, true))
        if (name.empty() || name == "." || name == "..")
            std::abort();
    for (const auto &[key, value] : readPairs(body)) {
        if (key.empty())
            std::abort();
        (void)readDecimal(value);
    }
    return 0;
}
