// Device values as CF objects: lockdown replies arrive as libplist nodes and leave as the CF
// objects the program's value reader understands (integers as 64-bit numbers, reals as doubles).
//
// The walk keeps its own stack of open containers instead of recursing, so a value nested 100,000
// deep costs a refusal at level kMaxValueDepth, not the device thread's stack. Texts are read through
// calls that cannot assert: libplist 2.2 asserts in plist_get_string_val / plist_get_key_val (and in
// plist_dict_next_item, which reads the key) when a UTF-16 string from a binary plist holds U+0000.
#include "plist_to_cf.h"

#include "mobiledevice.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace amd {

namespace {

constexpr std::string_view kCutMark = "\xE2\x80\xA6"; // U+2026, ends a text that was cut

// A device text as it will be stored: up to the first NUL, at most kMaxTextBytes (cut before a
// partial UTF-8 sequence, then the mark added).
std::string deviceText(const char *bytes, std::size_t length)
{
    if (bytes == nullptr)
        return {};
    if (const void *nul = std::memchr(bytes, 0, length))
        length = static_cast<std::size_t>(static_cast<const char *>(nul) - bytes);
    if (length <= kMaxTextBytes)
        return std::string(bytes, length);
    std::size_t keep = kMaxTextBytes;
    while (keep > 0 && (static_cast<unsigned char>(bytes[keep]) & 0xC0) == 0x80)
        --keep; // bytes[keep] continues a character that would be cut: drop that character
    return std::string(bytes, keep).append(kCutMark);
}

// Strict UTF-8 first (the normal case); a device string with invalid bytes still gives a string.
CFStringRef stringFromText(std::string text)
{
    if (CFStringRef s = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8))
        return s;
    const bool cut = text.size() >= kCutMark.size() && text.compare(text.size() - kCutMark.size(), kCutMark.size(), kCutMark) == 0;
    if (cut)
        text.resize(text.size() - kCutMark.size());
    for (char &c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    if (cut)
        text.append(kCutMark);
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

// The whole stored text of a dictionary key. libplist 2.2 offers no accessor for a key that does not
// assert on a NUL, so the key node is written as XML (the writer copies its stored bytes whole and
// escapes only '<', '>' and '&') and read back from between <key> and </key>.
std::string keyText(plist_t keyNode)
{
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(keyNode, &xml, &length);
    if (xml == nullptr)
        return {};
    const std::string_view all(xml, length);
    constexpr std::string_view kOpen = "<key>";
    constexpr std::string_view kClose = "</key>";
    const std::size_t open = all.find(kOpen);
    const std::size_t close = all.rfind(kClose);
    std::string raw;
    if (open != std::string_view::npos && close != std::string_view::npos && close >= open + kOpen.size()) {
        const std::string_view inner = all.substr(open + kOpen.size(), close - open - kOpen.size());
        raw.reserve(inner.size());
        for (std::size_t i = 0; i < inner.size(); ++i) {
            const std::string_view rest = inner.substr(i);
            if (rest.starts_with("&lt;")) {
                raw += '<';
                i += 3;
            } else if (rest.starts_with("&gt;")) {
                raw += '>';
                i += 3;
            } else if (rest.starts_with("&amp;")) {
                raw += '&';
                i += 4;
            } else {
                raw += inner[i];
            }
        }
    }
    plist_to_xml_free(xml);
    return deviceText(raw.data(), raw.size());
}

CFTypeRef integer(int64_t value) { return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value); }

// One open array or dictionary: its node, where its iteration stands, and what it has gathered.
struct Container {
    plist_t node = nullptr;
    bool dictionary = false;
    void *iter = nullptr; // plist_array_iter / plist_dict_iter (malloc'd by libplist)
    std::vector<CFTypeRef> keys;
    std::vector<CFTypeRef> values;
    CFTypeRef pendingKey = nullptr; // the key of the child container being converted

    void release()
    {
        std::free(iter);
        iter = nullptr;
        for (CFTypeRef r : keys)
            CFRelease(r);
        for (CFTypeRef r : values)
            CFRelease(r);
        if (pendingKey)
            CFRelease(pendingKey);
        keys.clear();
        values.clear();
        pendingKey = nullptr;
    }
};

class Converter {
public:
    ~Converter()
    {
        for (Container &c : open_)
            c.release();
    }

    CFTypeRef run(plist_t root)
    {
        bool opened = false;
        CFTypeRef leaf = start(root, opened);
        if (!opened)
            return leaf;
        while (!refused_) {
            plist_t child = nullptr;
            CFTypeRef key = nullptr;
            if (next(open_.back(), child, key)) {
                bool childOpened = false;
                CFTypeRef value = start(child, childOpened);
                if (childOpened)
                    open_[open_.size() - 2].pendingKey = key;
                else
                    add(open_.back(), key, value);
                continue;
            }
            CFTypeRef made = close(open_.back());
            open_.back().release();
            open_.pop_back();
            if (open_.empty())
                return made;
            Container &parent = open_.back();
            CFTypeRef parentKey = parent.pendingKey;
            parent.pendingKey = nullptr;
            add(parent, parentKey, made);
        }
        return nullptr;
    }

    bool refused() const { return refused_; }

private:
    // Counts one element of `bytes` bytes; false (and the value refused) past the limits.
    bool take(std::size_t bytes)
    {
        ++elements_;
        bytes_ += bytes;
        if (elements_ > kMaxValueElements || bytes_ > kMaxValueBytes)
            refused_ = true;
        return !refused_;
    }

    // A leaf's object (NULL for PLIST_NONE or a refusal), or a new open container (opened = true).
    CFTypeRef start(plist_t node, bool &opened)
    {
        opened = false;
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            if (!take(0))
                return nullptr;
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return value ? kCFBooleanTrue : kCFBooleanFalse;
        }
        case PLIST_UINT: {
            if (!take(0))
                return nullptr;
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return integer(static_cast<int64_t>(value)); // libplist keeps negative integers as their two's complement
        }
        case PLIST_UID: {
            if (!take(0))
                return nullptr;
            uint64_t value = 0;
            plist_get_uid_val(node, &value);
            return integer(static_cast<int64_t>(value));
        }
        case PLIST_REAL: {
            if (!take(0))
                return nullptr;
            double value = 0;
            plist_get_real_val(node, &value);
            return CFNumberCreate(nullptr, kCFNumberFloat64Type, &value);
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char *bytes = plist_get_string_ptr(node, &length);
            std::string text = deviceText(bytes, static_cast<std::size_t>(length));
            if (!take(text.size()))
                return nullptr;
            return stringFromText(std::move(text));
        }
        case PLIST_KEY: { // only met as a whole value, never inside a dictionary walk
            std::string text = keyText(node);
            if (!take(text.size()))
                return nullptr;
            return stringFromText(std::move(text));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char *bytes = plist_get_data_ptr(node, &length);
            if (bytes == nullptr)
                length = 0;
            if (length > kMaxDataBytes) {
                refused_ = true;
                return nullptr;
            }
            if (!take(static_cast<std::size_t>(length)))
                return nullptr;
            return CFDataCreate(nullptr, reinterpret_cast<const uint8_t *>(bytes), static_cast<CFIndex>(length));
        }
        case PLIST_DATE: {
            if (!take(0))
                return nullptr;
            int32_t seconds = 0;
            int32_t micros = 0;
            plist_get_date_val(node, &seconds, &micros); // seconds since 2001-01-01, as CFAbsoluteTime counts
            return CFDateCreate(nullptr, static_cast<double>(seconds) + static_cast<double>(micros) / 1e6);
        }
        case PLIST_ARRAY:
        case PLIST_DICT: {
            if (open_.size() >= static_cast<std::size_t>(kMaxValueDepth) || !take(0)) {
                refused_ = true;
                return nullptr;
            }
            Container c;
            c.node = node;
            c.dictionary = plist_get_node_type(node) == PLIST_DICT;
            if (c.dictionary)
                plist_dict_new_iter(node, &c.iter);
            else
                plist_array_new_iter(node, &c.iter);
            open_.push_back(std::move(c));
            opened = true;
            return nullptr;
        }
        case PLIST_NONE:
            return nullptr;
        }
        return nullptr;
    }

    // The next child of `c` (and, for a dictionary, its key as a new CF string); false at the end.
    bool next(Container &c, plist_t &child, CFTypeRef &key)
    {
        child = nullptr;
        key = nullptr;
        if (c.iter == nullptr)
            return false;
        if (!c.dictionary) {
            plist_array_next_item(c.node, c.iter, &child);
            return child != nullptr;
        }
        plist_dict_next_item(c.node, c.iter, nullptr, &child); // no key: reading it there can assert
        if (child == nullptr)
            return false;
        std::string text = keyText(plist_dict_item_get_key(child));
        bytes_ += text.size();
        if (bytes_ > kMaxValueBytes) {
            refused_ = true;
            return false;
        }
        key = stringFromText(std::move(text));
        return true;
    }

    // A child's object joins its container; a child without one (PLIST_NONE) is left out, key too.
    static void add(Container &c, CFTypeRef key, CFTypeRef value)
    {
        if (value == nullptr) {
            if (key)
                CFRelease(key);
            return;
        }
        if (c.dictionary)
            c.keys.push_back(key);
        c.values.push_back(value);
    }

    static CFTypeRef close(Container &c)
    {
        const auto count = static_cast<CFIndex>(c.values.size());
        if (c.dictionary)
            return CFDictionaryCreate(nullptr, c.keys.data(), c.values.data(), count, nullptr, nullptr);
        return CFArrayCreate(nullptr, c.values.data(), count, nullptr);
    }

    std::vector<Container> open_;
    std::size_t elements_ = 0;
    std::size_t bytes_ = 0;
    bool refused_ = false;
};

} // namespace

CFTypeRef cfFromPlist(plist_t node, int32_t *failure)
{
    Converter converter;
    CFTypeRef value = node == nullptr ? nullptr : converter.run(node);
    if (converter.refused() && value != nullptr) {
        CFRelease(value);
        value = nullptr;
    }
    if (failure != nullptr)
        *failure = converter.refused() ? kAMDInvalidResponseError : kAMDSuccess;
    return value;
}

const char *utf8OfCFString(CFStringRef text)
{
    if (text == nullptr || CFGetTypeID(text) != CFStringGetTypeID())
        return nullptr;
    return CFStringGetCStringPtr(text, kCFStringEncodingUTF8);
}

} // namespace amd
