// Hostile answers: hand-made binary plists (libplist's own writer cannot make a string holding a NUL,
// and recurses on deep nesting) and the silent and flooding peers.
#include "hostile_replies.h"

#include "device_tls.h"
#include "plist_node.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace vi {

namespace {

// A minimal binary plist writer: objects appended in any order, 4-byte references and offsets.
class BinaryPlist {
public:
    // Each adds one object and gives its reference.
    uint32_t ascii(const std::string &text) { return add(marker(0x50, text.size()) + text); }
    uint32_t utf16(const std::u16string &text)
    {
        std::string out = marker(0x60, text.size());
        for (char16_t unit : text) {
            out += static_cast<char>(unit >> 8);
            out += static_cast<char>(unit & 0xFF);
        }
        return add(out);
    }
    uint32_t array(const std::vector<uint32_t> &items)
    {
        std::string out = marker(0xA0, items.size());
        for (uint32_t ref : items)
            out += be32(ref);
        return add(out);
    }
    // Reserves a reference for an object written later with set() (for chains that point forward).
    uint32_t reserve() { return add(std::string()); }
    void setArrayOf(uint32_t ref, uint32_t item) { objects_[ref] = marker(0xA0, 1) + be32(item); }
    uint32_t dict(const std::vector<std::pair<uint32_t, uint32_t>> &entries)
    {
        std::string out = marker(0xD0, entries.size());
        for (const auto &e : entries)
            out += be32(e.first);
        for (const auto &e : entries)
            out += be32(e.second);
        return add(out);
    }

    std::string bytes(uint32_t top) const
    {
        std::string out = "bplist00";
        std::vector<uint32_t> offsets;
        for (const std::string &object : objects_) {
            offsets.push_back(static_cast<uint32_t>(out.size()));
            out += object;
        }
        const uint64_t table = out.size();
        for (uint32_t offset : offsets)
            out += be32(offset);
        out.append(6, '\0');
        out += '\x04'; // offset size
        out += '\x04'; // reference size
        out += be64(objects_.size());
        out += be64(top);
        out += be64(table);
        return out;
    }

private:
    static std::string be32(uint32_t v)
    {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((v >> shift) & 0xFF);
        return out;
    }
    static std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }
    // Type nibble and count: inline below 15, else a following 4-byte integer object.
    static std::string marker(int type, std::size_t count)
    {
        if (count < 15)
            return std::string(1, static_cast<char>(type | static_cast<int>(count)));
        return std::string(1, static_cast<char>(type | 0x0F)) + '\x12' + be32(static_cast<uint32_t>(count));
    }
    uint32_t add(std::string object)
    {
        objects_.push_back(std::move(object));
        return static_cast<uint32_t>(objects_.size() - 1);
    }

    std::vector<std::string> objects_;
};

long numberAfter(const std::string &injected, const std::string &prefix)
{
    return std::strtol(injected.c_str() + prefix.size(), nullptr, 10);
}

bool startsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

// {"Request": request, "Domain": domain, "Key": key, "Value": value} around a value already in `plist`.
std::string answerWith(BinaryPlist &plist, uint32_t value, const std::string &request, const std::string &domain,
                       const std::string &key)
{
    std::vector<std::pair<uint32_t, uint32_t>> entries{{plist.ascii("Request"), plist.ascii(request)}};
    if (!domain.empty())
        entries.emplace_back(plist.ascii("Domain"), plist.ascii(domain));
    if (!key.empty())
        entries.emplace_back(plist.ascii("Key"), plist.ascii(key));
    entries.emplace_back(plist.ascii("Value"), value);
    return plist.bytes(plist.dict(entries));
}

} // namespace

bool isHostileMode(const std::string &injected)
{
    return injected == "!silent" || injected == "!nul" || injected == "!nulkey" || startsWith(injected, "!flood=") ||
           startsWith(injected, "!deep=") || startsWith(injected, "!huge=") || startsWith(injected, "!xmldeep=") ||
           startsWith(injected, "!shared=");
}

long hostileFloodCount(const std::string &injected) { return numberAfter(injected, "!flood="); }

bool sendFlood(LockdownChannel &channel, long count)
{
    PlistNode frame(plist_new_dict());
    plist_dict_set_item(frame.get(), "Request", plist_new_string("Flood"));
    const std::string body = plistToXml(frame.get());
    for (long i = 0; i < count; ++i)
        if (!channel.writeFrame(body))
            return false;
    return true;
}

HostileAction serveHostile(LockdownChannel &channel, const std::string &injected, const std::string &request,
                           const std::string &domain, const std::string &key)
{
    if (injected == "!silent")
        return HostileAction::Silent;
    if (startsWith(injected, "!flood="))
        return HostileAction::Flood;
    if (startsWith(injected, "!xmldeep=")) {
        // Each level opens an array and then says "</array>" inside a comment, which is text to an XML
        // reader: a check that reads the frame flatly sees every level closed at once.
        const long depth = numberAfter(injected, "!xmldeep=");
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>"
                          "<key>Request</key><string>" + request + "</string>";
        if (!key.empty())
            xml += "<key>Key</key><string>" + key + "</string>";
        xml += "<key>Value</key>";
        for (long level = 0; level < depth; ++level)
            xml += "<array><!--</array>-->";
        xml += "<string>bottom</string>";
        for (long level = 0; level < depth; ++level)
            xml += "</array>";
        xml += "</dict>\n</plist>\n";
        return channel.writeFrame(xml) ? HostileAction::Replaced : HostileAction::Gone;
    }
    BinaryPlist plist;
    uint32_t value = 0;
    if (injected == "!nul") {
        value = plist.utf16(std::u16string(u"ab\0cd", 5));
    } else if (injected == "!nulkey") {
        const uint32_t k = plist.utf16(std::u16string(u"K\0ey", 4));
        const uint32_t v = plist.utf16(std::u16string(u"v\0w", 3));
        value = plist.dict({{k, v}});
    } else if (startsWith(injected, "!deep=")) {
        const long depth = numberAfter(injected, "!deep=");
        value = plist.reserve();
        uint32_t outer = value;
        for (long level = 1; level < depth; ++level) {
            const uint32_t inner = plist.reserve();
            plist.setArrayOf(outer, inner);
            outer = inner;
        }
        plist.setArrayOf(outer, plist.ascii("bottom"));
    } else if (startsWith(injected, "!shared=")) {
        // !shared=N,BYTES: an array of N references to one string of BYTES bytes
        const long count = numberAfter(injected, "!shared=");
        const std::size_t comma = injected.find(',');
        const long bytes = comma == std::string::npos ? 0 : std::strtol(injected.c_str() + comma + 1, nullptr, 10);
        const uint32_t shared = plist.ascii(std::string(static_cast<std::size_t>(bytes), 's'));
        value = plist.array(std::vector<uint32_t>(static_cast<std::size_t>(count), shared));
    } else { // !huge=N
        value = plist.ascii(std::string(static_cast<std::size_t>(numberAfter(injected, "!huge=")), 'x'));
    }
    return channel.writeFrame(answerWith(plist, value, request, domain, key)) ? HostileAction::Replaced
                                                                               : HostileAction::Gone;
}

} // namespace vi
