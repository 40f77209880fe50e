// AFC packets: building requests and reading replies (see afc_packet.h).
#include "afc_packet.h"

#include <cstring>

namespace amd::afc {

namespace {

void putU64(char *at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t getU64(const unsigned char *at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

} // namespace

std::string u64Bytes(uint64_t value)
{
    std::string out(8, '\0');
    putU64(out.data(), value);
    return out;
}

std::string buildPacket(uint64_t packetNum, uint64_t operation, std::string_view arguments, std::string_view payload)
{
    std::string out(kHeaderSize, '\0');
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    const uint64_t thisLength = kHeaderSize + arguments.size();
    putU64(out.data() + 8, thisLength + payload.size());
    putU64(out.data() + 16, thisLength);
    putU64(out.data() + 24, packetNum);
    putU64(out.data() + 32, operation);
    out.reserve(thisLength + payload.size());
    out.append(arguments);
    out.append(payload);
    return out;
}

std::optional<Header> readHeader(const void *bytes, size_t size, uint64_t maxLength)
{
    if (bytes == nullptr || size < kHeaderSize)
        return std::nullopt;
    const auto *b = static_cast<const unsigned char *>(bytes);
    if (std::memcmp(b, kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    Header h;
    h.entireLength = getU64(b + 8);
    h.thisLength = getU64(b + 16);
    h.packetNum = getU64(b + 24);
    h.operation = getU64(b + 32);
    if (h.thisLength < kHeaderSize || h.entireLength < h.thisLength || h.entireLength > maxLength)
        return std::nullopt;
    return h;
}

std::optional<uint64_t> readU64(std::string_view bytes)
{
    if (bytes.size() < 8)
        return std::nullopt;
    return getU64(reinterpret_cast<const unsigned char *>(bytes.data()));
}

std::vector<std::string> readNames(std::string_view bytes, bool skipDots)
{
    std::vector<std::string> names;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\0', at);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string_view name = bytes.substr(at, end - at);
        at = end + 1;
        if (name.empty() || (skipDots && (name == "." || name == "..")))
            continue;
        names.emplace_back(name);
    }
    return names;
}

std::map<std::string, std::string> readPairs(std::string_view bytes)
{
    // Empty strings are values too (an empty LinkTarget), so split without dropping them.
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\0', at);
        if (end == std::string_view::npos)
            end = bytes.size();
        parts.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    std::map<std::string, std::string> pairs;
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
        if (!parts[i].empty())
            pairs[std::string(parts[i])] = std::string(parts[i + 1]);
    return pairs;
}

std::optional<uint64_t> readDecimal(std::string_view text)
{
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace amd::afc
