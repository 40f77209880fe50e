// Walks a binary plist's object graph without recursion, counts the nesting of an XML plist as
// libplist's reader sees it, and measures and frees parsed trees without recursion.
#include "frame_guard.h"

#include <cstdint>
#include <cstdlib>
#include <string>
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

// The count of the object at `offset` (its marker's low nibble, or the integer that follows it);
// false when it runs past the object table.
bool objectCount(std::string_view b, std::size_t offset, std::size_t table, uint64_t &count, std::size_t &after)
{
    const auto marker = static_cast<unsigned char>(b[offset]);
    count = marker & 0x0F;
    after = offset + 1;
    if (count != 0x0F)
        return true;
    if (after >= table)
        return false;
    const auto intMarker = static_cast<unsigned char>(b[after]);
    const std::size_t intSize = std::size_t{1} << (intMarker & 0x0F);
    if ((intMarker >> 4) != 0x1 || intSize > 8 || after + 1 + intSize > table)
        return false;
    count = bigEndian(b, after + 1, intSize);
    after += 1 + intSize;
    return true;
}

// Adds the bytes of a data or string object to `total`; false when they exceed `room` (or the
// object runs past the table).
bool leafBytesWithin(std::string_view b, std::size_t offset, std::size_t table, int type, std::size_t room,
                     std::size_t &total)
{
    uint64_t count = 0;
    std::size_t after = 0;
    if (!objectCount(b, offset, table, count, after))
        return false;
    const uint64_t size = type == 0x6 ? count * 2 : count;
    if (count > table || size > room)
        return false;
    total += static_cast<std::size_t>(size);
    return true;
}

bool binaryShapeAllowed(std::string_view b, int maxDepth, std::size_t maxObjects, std::size_t maxBytes)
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
    std::size_t bytes = 0; // of strings and data, once per reference, as libplist copies them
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
        if (type == 0x4 || type == 0x5 || type == 0x6) {
            // data, ASCII string, UTF-16 string: libplist makes a copy of it for every reference
            if (!leafBytesWithin(b, offset, table, type, maxBytes - bytes, bytes))
                return false;
            continue;
        }
        if (type != 0xA && type != 0xC && type != 0xD)
            continue; // a number, date, boolean or UID: a few bytes
        if (p.depth > maxDepth)
            return false;
        uint64_t items = 0;
        std::size_t at = 0;
        if (!objectCount(b, offset, table, items, at))
            return false;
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

// ---- XML: the tokens libplist 2.2's XML reader (xplist.c) sees ----------------------------------
//
// The reader is not a general XML parser, and where it differs from one a frame can hide tags from a
// check that reads the text flatly: a "</array>" inside a CDATA section, a comment, a quoted attribute
// value or a processing instruction is text to it, not a closing tag. So the nesting is counted by
// walking the frame exactly as that reader walks it, step for step. Where the reader would stop with
// an error, the walk stops too: the reader then frees what it built so far, which is no deeper than
// what the walk counted up to there.
class XmlWalk {
public:
    explicit XmlWalk(std::string_view x) : p_(x.data()), end_(x.data() + x.size()) {}

    bool allowed(int maxDepth)
    {
        for (;;) {
            skipSpace();
            if (p_ >= end_ || *p_ != '<')
                return true; // the end, or the reader's error
            if (++p_ >= end_)
                return true;
            if (*p_ == '?') {
                if (!skipPast("?>", true))
                    return true;
                continue;
            }
            if (*p_ == '!') {
                if (!skipSpecialTag())
                    return true;
                continue;
            }
            std::string_view tag;
            bool empty = false;
            if (!readTag(tag, empty))
                return true;
            if (tag == "plist" || tag == "/plist") {
                // The reader nests <plist> too, and a closing tag must match the innermost opening.
                if (tag == "plist") {
                    if (empty)
                        return true;
                    open_.push_back('p');
                } else if (open_.empty() || open_.back() != 'p') {
                    return true;
                } else {
                    open_.pop_back();
                }
                continue;
            }
            if (tag == "array" || tag == "dict") {
                // An empty one is a level of the tree too, though the reader opens nothing for it.
                if (depth_ + 1 > maxDepth)
                    return false;
                if (empty)
                    continue;
                open_.push_back(tag == "array" ? 'a' : 'd');
                ++depth_;
                continue;
            }
            if (tag == "/array" || tag == "/dict") {
                if (open_.empty() || open_.back() != (tag == "/array" ? 'a' : 'd'))
                    return true;
                open_.pop_back();
                if (--depth_ == 0)
                    return true; // the outermost container closed: the reader is done
                continue;
            }
            if (tag == "integer" || tag == "real" || tag == "true" || tag == "false" || tag == "string" ||
                tag == "key" || tag == "data" || tag == "date") {
                if (!empty && !skipText(tag))
                    return true;
                if (depth_ == 0)
                    return true; // a value outside any container is the whole plist
                continue;
            }
            return true; // any other tag: the reader's error
        }
    }

private:
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    static bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    void skipSpace()
    {
        while (p_ < end_ && space(*p_))
            ++p_;
    }
    // Moves to the closing quote of a quoted text starting after p_ (p_ at the opening quote);
    // false at the end.
    bool skipQuoted()
    {
        ++p_;
        while (p_ < end_ && *p_ != '"')
            ++p_;
        return p_ < end_;
    }
    // The reader's find_str: stops at `marker` (not consumed), or fails. A quoted text is skipped
    // whole when `quotes`.
    bool findText(std::string_view marker, bool quotes)
    {
        while (left() > marker.size()) {
            if (std::string_view(p_, marker.size()) == marker)
                return true;
            if (quotes && *p_ == '"' && !skipQuoted())
                return false;
            ++p_;
        }
        return false;
    }
    bool skipPast(std::string_view marker, bool quotes)
    {
        if (!findText(marker, quotes) && !(left() >= marker.size() && std::string_view(p_, marker.size()) == marker))
            return false;
        p_ += marker.size();
        return true;
    }
    // The reader's find_next: stops at one of `stops`, skipping quoted texts when `quotes`.
    void findAny(std::string_view stops, bool quotes)
    {
        while (p_ < end_) {
            if (quotes && *p_ == '"' && !skipQuoted())
                return;
            if (stops.find(*p_) != std::string_view::npos)
                return;
            ++p_;
        }
    }
    // "<!" outside a value: a comment or a DOCTYPE (with an embedded DTD); p_ at the '!'.
    bool skipSpecialTag()
    {
        const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
        if (rest.size() > 3 && rest.starts_with("!--")) {
            p_ += 3;
            return skipPast("-->", false);
        }
        if (rest.size() > 8 && rest.starts_with("!DOCTYPE")) {
            p_ += 8;
            while (p_ < end_) {
                findAny(" \t\r\n[>", true);
                if (p_ >= end_)
                    return false;
                if (*p_ == '[')
                    return skipPast("]>", true);
                if (*p_ == '>') {
                    ++p_;
                    return true;
                }
                skipSpace();
            }
            return false;
        }
        return false;
    }
    // An element tag; p_ just after its '<'. The name ends at white space, '<' or '>'; a '/' just
    // before the '>' makes it empty (and is cut from the name, as the reader cuts it).
    bool readTag(std::string_view &tag, bool &empty)
    {
        const char *name = p_;
        findAny(" \r\n\t<>", false);
        if (p_ >= end_)
            return false;
        std::size_t length = static_cast<std::size_t>(p_ - name);
        if (*p_ != '>')
            findAny("<>", true);
        if (p_ >= end_ || *p_ != '>')
            return false;
        empty = p_[-1] == '/';
        if (empty && static_cast<std::size_t>(p_ - name - 1) < length)
            length = static_cast<std::size_t>(p_ - name - 1);
        tag = std::string_view(name, length);
        ++p_;
        return true;
    }
    // The text of a value up to its closing tag, with comments and CDATA sections inside it (the
    // reader's get_text_parts). The closing tag is the reader's: "</" followed by the tag's name.
    bool skipText(std::string_view tag)
    {
        for (;;) {
            while (p_ < end_ && *p_ != '<')
                ++p_;
            if (p_ >= end_ || ++p_ >= end_)
                return false;
            if (*p_ == '/')
                break;
            if (*p_ != '!')
                return false;
            ++p_;
            if (left() <= 1)
                return false;
            if (p_[0] == '-' && p_[1] == '-') {
                p_ += 2;
                if (!skipPast("-->", false))
                    return false;
            } else if (*p_ == '[') {
                ++p_;
                if (left() <= 8 || std::string_view(p_, 6) != "CDATA[")
                    return false;
                p_ += 6;
                if (!skipPast("]]>", false))
                    return false;
            } else {
                return false;
            }
        }
        ++p_;
        if (left() <= tag.size() || std::string_view(p_, tag.size()) != tag)
            return false;
        p_ += tag.size();
        skipSpace();
        if (p_ >= end_ || *p_ != '>')
            return false;
        ++p_;
        return true;
    }

    const char *p_;
    const char *end_;
    int depth_ = 0;
    std::string open_; // the reader's open elements: 'p'list, 'a'rray, 'd'ict
};

} // namespace

bool frameShapeAllowed(std::string_view frame, int maxDepth, std::size_t maxObjects, std::size_t maxBytes)
{
    if (frame.starts_with("bplist00"))
        return binaryShapeAllowed(frame, maxDepth, maxObjects, maxBytes);
    return XmlWalk(frame).allowed(maxDepth);
}

} // namespace amd

namespace amd {

namespace {

bool isContainer(plist_t node)
{
    const plist_type type = plist_get_node_type(node);
    return type == PLIST_ARRAY || type == PLIST_DICT;
}

// The first item of a container (a dictionary's first value), or nullptr when it is empty. Keys are
// never read: plist_get_key_val asserts on a key holding a NUL.
plist_t firstChild(plist_t node)
{
    if (plist_get_node_type(node) == PLIST_ARRAY)
        return plist_array_get_size(node) > 0 ? plist_array_get_item(node, 0) : nullptr;
    if (plist_get_node_type(node) != PLIST_DICT)
        return nullptr;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    plist_t value = nullptr;
    plist_dict_next_item(node, iter, nullptr, &value);
    std::free(iter);
    return value;
}

} // namespace

bool plistDepthWithin(plist_t node, int maxDepth)
{
    struct Pending {
        plist_t node;
        int depth;
    };
    std::vector<Pending> pending;
    if (node && isContainer(node))
        pending.push_back({node, 1});
    while (!pending.empty()) {
        const Pending p = pending.back();
        pending.pop_back();
        if (p.depth > maxDepth)
            return false;
        if (plist_get_node_type(p.node) == PLIST_ARRAY) {
            const uint32_t size = plist_array_get_size(p.node);
            for (uint32_t i = 0; i < size; ++i)
                if (plist_t item = plist_array_get_item(p.node, i); isContainer(item))
                    pending.push_back({item, p.depth + 1});
            continue;
        }
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(p.node, &iter);
        for (;;) {
            plist_t value = nullptr;
            plist_dict_next_item(p.node, iter, nullptr, &value);
            if (value == nullptr)
                break;
            if (isContainer(value))
                pending.push_back({value, p.depth + 1});
        }
        std::free(iter);
    }
    return true;
}

void freePlistFlat(plist_t node)
{
    while (node) {
        // Down to an empty container or a leaf, which plist_free frees without going deeper.
        while (plist_t child = firstChild(node))
            node = child;
        plist_t parent = plist_get_parent(node);
        if (parent == nullptr) {
            plist_free(node);
            return;
        }
        if (plist_get_node_type(parent) == PLIST_ARRAY) {
            plist_array_remove_item(parent, 0);
        } else {
            // Removing by key would read the key. plist_free detaches a node from its parent, so the
            // value and then its key node go on their own; the dictionary is only iterated and freed
            // after this, never looked up by key (its hash table, if it has one, is not consulted).
            plist_t key = plist_dict_item_get_key(node);
            plist_free(node);
            plist_free(key);
        }
        node = parent;
    }
}

} // namespace amd
