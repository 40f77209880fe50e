// Walks a binary plist's object graph without recursion, and counts the nesting of an XML plist.
#include "frame_guard.h"

#include <cstdint>
#include <vector>

namespace amd {

namespace {

uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t size)
{
    uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

bool binaryShapeAllowed(std::string_view b, int maxDepth, std::size_t maxObjects)
{
    constexpr std::size_t kHeader = 8;
    constexpr std::size_t kTrailer = 32;
    if (b.size() < kHeader + kTrailer)
        return false;
    const std::size_t trailer = b.size() - kTrailer;
    const std::size_t offsetSize = static_cast<unsigned char>(b[trailer + 6]);
    const std::size_t refSize = static_cast<unsigned char>(b[trailer + 7]);
    const uint64_t count = bigEndian(b, trailer + 8, 8);
    const uint64_t top = bigEndian(b, trailer + 16, 8);
    const uint64_t table = bigEndian(b, trailer + 24, 8);
    if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || count == 0 || top >= count ||
        table < kHeader || table > trailer || count > (trailer - table) / offsetSize)
        return false;

    struct Pending {
        uint64_t object;
        int depth;
    };
    std::vector<Pending> pending{{top, 1}};
    std::size_t visited = 0;
    while (!pending.empty()) {
        const Pending p = pending.back();
        pending.pop_back();
        if (++visited > maxObjects)
            return false;
        const uint64_t offset = bigEndian(b, table + p.object * offsetSize, offsetSize);
        if (offset < kHeader || offset >= table)
            return false;
        const auto marker = static_cast<unsigned char>(b[offset]);
        const int type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD)
            continue; // not a container: its size is checked by the conversion
        if (p.depth > maxDepth)
            return false;
        uint64_t items = marker & 0x0F;
        std::size_t at = offset + 1;
        if (items == 0x0F) {
            if (at >= table)
                return false;
            const auto intMarker = static_cast<unsigned char>(b[at]);
            const std::size_t intSize = std::size_t{1} << (intMarker & 0x0F);
            if ((intMarker >> 4) != 0x1 || intSize > 8 || at + 1 + intSize > table)
                return false;
            items = bigEndian(b, at + 1, intSize);
            at += 1 + intSize;
        }
        const uint64_t refs = type == 0xD ? items * 2 : items;
        if (refs > maxObjects || at + refs * refSize > table)
            return false;
        for (uint64_t i = 0; i < refs; ++i) {
            const uint64_t child = bigEndian(b, at + i * refSize, refSize);
            if (child >= count)
                return false;
            pending.push_back({child, p.depth + 1});
        }
    }
    return true;
}

bool xmlShapeAllowed(std::string_view x, int maxDepth)
{
    int depth = 0;
    for (std::size_t at = x.find('<'); at != std::string_view::npos; at = x.find('<', at + 1)) {
        const std::string_view tag = x.substr(at);
        const bool opens = tag.starts_with("<array") || tag.starts_with("<dict");
        const bool closes = tag.starts_with("</array") || tag.starts_with("</dict");
        if (opens) {
            const std::size_t end = tag.find('>');
            if (end != std::string_view::npos && end > 0 && tag[end - 1] == '/')
                continue; // <array/>: empty, opens nothing
            if (++depth > maxDepth)
                return false;
        } else if (closes && depth > 0) {
            --depth;
        }
    }
    return true;
}

} // namespace

bool frameShapeAllowed(std::string_view frame, int maxDepth, std::size_t maxObjects)
{
    if (frame.starts_with("bplist00"))
        return binaryShapeAllowed(frame, maxDepth, maxObjects);
    return xmlShapeAllowed(frame, maxDepth);
}

} // namespace amd
