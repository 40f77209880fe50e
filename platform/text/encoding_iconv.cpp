// Code page conversions over glibc's iconv. Converters are opened once per thread and kept.
#include "platform/text/text.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace platform::text {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';

// One iconv converter per direction and thread, reset before each use.
class Converter {
public:
    Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Converter()
    {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as possible. Returns false at the first input the converter rejects;
    // `in`/`inLeft` then point at it.
    bool run(const char *&in, size_t &inLeft, std::string &out)
    {
        char buffer[4096];
        while (inLeft > 0) {
            char *dst = buffer;
            size_t dstLeft = sizeof buffer;
            char *src = const_cast<char *>(in);
            const size_t rc = iconv(cd_, &src, &inLeft, &dst, &dstLeft);
            out.append(buffer, static_cast<size_t>(dst - buffer));
            in = src;
            if (rc == static_cast<size_t>(-1)) {
                if (errno == E2BIG)
                    continue;
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
                return false;
            }
        }
        return true;
    }

private:
    iconv_t cd_;
};
Converter &gb18030Decoder()
{
    thread_local Converter c("UTF-16LE", "GB18030");
    return c;
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Lookup tables filled from the converter itself, so the conversions below give exactly the
// converter's results while handing it only the sequences a table cannot answer (a four-byte GB18030
// sequence, a byte that is no text, a code point beyond the BMP). Walking a 5 MB page through iconv
// call by call cost most of the time of picking the software list out of it. Each entry is filled the
// first time its character is met, with one converter call: a start-up meets a few hundred characters,
// where filling the whole tables at once took some 100,000 calls. The entries are atomics in
// zero-filled static storage (only pages touched become memory); threads that meet the same new
// character at once store the same value.
//   decoding: 0 not met yet, kNoCharacter not a character in the code page, else the UTF-16 unit;
//   encoding: 0 not met yet, kNoForm no form in the code page, else (length << 16) | bytes (lead byte
//   first).
constexpr char16_t kNoCharacter = 0xFFFF; // a noncharacter: no byte sequence decodes to it
constexpr uint32_t kNoForm = 1;           // a form's length is 1 or 2, so it is at least 0x10000
std::atomic<char16_t> gDecodedPairs[126 * 256]; // (lead - 0x81) * 256 + trail
std::atomic<char16_t> gDecodedSingles[256];     // single bytes 0x80..0xFF
std::atomic<uint32_t> gEncodedForms[0x10000];   // BMP units from 0x80 on

// One conversion of a short sequence as UTF-16LE bytes; empty when the converter refuses it.
std::string convertWhole(Converter &converter, const char *bytes, size_t size)
{
    std::string out;
    const char *in = bytes;
    size_t left = size;
    if (!converter.run(in, left, out) || left != 0)
        return {};
    return out;
}

// The unit a one- or two-byte code page sequence decodes to; 0 when it is not a character.
char16_t decodedUnit(std::atomic<char16_t> &entry, const char *bytes, size_t size)
{
    char16_t unit = entry.load(std::memory_order_relaxed);
    if (unit == 0) {
        thread_local Converter decoder("UTF-16LE", "CP936");
        const std::string out = convertWhole(decoder, bytes, size);
        unit = out.size() == 2 ? static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                                       (static_cast<unsigned char>(out[1]) << 8))
                               : kNoCharacter;
        if (unit == 0)
            unit = kNoCharacter;
        entry.store(unit, std::memory_order_relaxed);
    }
    return unit == kNoCharacter ? 0 : unit;
}

char16_t decodedPair(unsigned char lead, unsigned char trail)
{
    const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    return decodedUnit(gDecodedPairs[static_cast<size_t>((lead - 0x81) * 256 + trail)], pair, 2);
}

char16_t decodedSingle(unsigned char byte)
{
    const char single = static_cast<char>(byte);
    return decodedUnit(gDecodedSingles[byte], &single, 1);
}

// A BMP unit's form in the code page, (length << 16) | bytes; 0 when it has none.
uint32_t encodedForm(char16_t u)
{
    uint32_t form = gEncodedForms[u].load(std::memory_order_relaxed);
    if (form == 0) {
        form = kNoForm;
        if (!isHighSurrogate(u) && !isLowSurrogate(u)) {
            thread_local Converter encoder("CP936", "UTF-16LE");
            const char units[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
            const std::string out = convertWhole(encoder, units, 2);
            if (!out.empty() && out.size() <= 2) {
                uint32_t bytes = 0;
                for (const char c : out)
                    bytes = (bytes << 8) | static_cast<unsigned char>(c);
                form = (static_cast<uint32_t>(out.size()) << 16) | bytes;
            }
        }
        gEncodedForms[u].store(form, std::memory_order_relaxed);
    }
    return form == kNoForm ? 0 : form;
}

} // namespace

std::u16string gbkToUtf16(std::string_view gbk)
{
    // Never more units than bytes: written in place, trimmed at the end.
    std::u16string result(gbk.size(), u'\0');
    char16_t *out = result.data();
    const auto *bytes = reinterpret_cast<const unsigned char *>(gbk.data());
    const size_t n = gbk.size();
    size_t i = 0;
    std::string fourByte;
    while (i < n) {
        const unsigned char b = bytes[i];
        if (b < 0x80) {
            // Runs of ASCII (most of a web page) are widened eight bytes at a time.
            while (i + 8 <= n) {
                uint64_t chunk;
                std::memcpy(&chunk, bytes + i, 8);
                if (chunk & 0x8080808080808080ULL)
                    break;
                for (int k = 0; k < 8; ++k)
                    out[k] = bytes[i + k];
                out += 8;
                i += 8;
            }
            if (i < n && bytes[i] < 0x80) {
                *out++ = bytes[i];
                ++i;
            }
            continue;
        }
        if (isGbkLeadByte(b)) {
            if (i + 1 < n) {
                const char16_t unit = decodedPair(b, bytes[i + 1]);
                if (unit != 0) {
                    *out++ = unit;
                    i += 2;
                    continue;
                }
            }
        } else if (const char16_t unit = decodedSingle(b); unit != 0) {
            *out++ = unit;
            ++i;
            continue;
        }
        // A four-byte GB18030 sequence, or a byte that is not text at all.
        if (n - i >= 4) {
            const char *probe = gbk.data() + i;
            size_t probeLeft = 4;
            fourByte.clear();
            if (gb18030Decoder().run(probe, probeLeft, fourByte) && probeLeft == 0 && fourByte.size() <= 8) {
                for (size_t k = 0; k + 1 < fourByte.size(); k += 2)
                    *out++ = static_cast<char16_t>(static_cast<unsigned char>(fourByte[k])
                                                   | (static_cast<unsigned char>(fourByte[k + 1]) << 8));
                i += 4;
                continue;
            }
        }
        *out++ = kReplacement;
        ++i;
    }
    result.resize(static_cast<size_t>(out - result.data()));
    return result;
}

namespace {

// What a character becomes that code page 936 has no form for.
enum class Missing {
    DefaultChar,  // the code page's default character (a code point beyond the BMP: as the converter says)
    FourByteForm, // its four-byte GB18030 form, where it has one
};

// UTF-16 to the code page's bytes for every character it has; the others as `kMissing` says.
template <Missing kMissing>
std::string encodeCodePage(std::u16string_view utf16)
{
    // Written in place, trimmed at the end: at most two bytes a unit, or four with four-byte forms.
    std::string result(utf16.size() * (kMissing == Missing::FourByteForm ? 4 : 2), '\0');
    char *out = result.data();
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u < 0x80) {
            *out++ = static_cast<char>(u);
            continue;
        }
        const bool pair = isHighSurrogate(u) && i + 1 < utf16.size() && isLowSurrogate(utf16[i + 1]);
        const uint32_t form = pair ? 0 : encodedForm(u);
        if (form != 0) {
            if ((form >> 16) == 2)
                *out++ = static_cast<char>((form >> 8) & 0xFF);
            *out++ = static_cast<char>(form & 0xFF);
            continue;
        }
        // A code point beyond the table, or a unit the code page has no form for.
        const char units[4] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8),
                               static_cast<char>(pair ? utf16[i + 1] & 0xFF : 0),
                               static_cast<char>(pair ? utf16[i + 1] >> 8 : 0)};
        const char *in = units;
        size_t left = pair ? 4 : 2;
        std::string converted;
        if constexpr (kMissing == Missing::FourByteForm) {
            // Kept only when it is the four-byte kind, which the decoder reads back (a two-byte
            // GB18030 code here is one code page 936 does not read); unpaired surrogates have none.
            thread_local Converter encoder("GB18030", "UTF-16LE");
            const bool unpaired = !pair && (isHighSurrogate(u) || isLowSurrogate(u));
            if (unpaired || !encoder.run(in, left, converted) || left != 0 || converted.size() != 4)
                converted.assign(1, kGbkDefaultChar);
        } else {
            // Beyond the BMP the converter decides (it drops the tag characters).
            thread_local Converter encoder("CP936", "UTF-16LE");
            if (!pair || !encoder.run(in, left, converted) || left != 0 || converted.size() > 4)
                converted.assign(1, kGbkDefaultChar);
        }
        for (const char c : converted)
            *out++ = c;
        if (pair)
            ++i;
    }
    result.resize(static_cast<size_t>(out - result.data()));
    return result;
}

} // namespace

std::string utf16ToGbk(std::u16string_view utf16) { return encodeCodePage<Missing::DefaultChar>(utf16); }

std::string utf16ToGb18030(std::u16string_view utf16) { return encodeCodePage<Missing::FourByteForm>(utf16); }

std::string gbkToUtf8(std::string_view gbk) { return utf16ToUtf8(gbkToUtf16(gbk)); }

std::string utf8ToGbk(std::string_view utf8) { return utf16ToGbk(utf8ToUtf16(utf8)); }
std::string utf8ToGb18030(std::string_view utf8) { return utf16ToGb18030(utf8ToUtf16(utf8)); }

std::u16string utf8ToUtf16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    auto cont = [&](size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
    while (i < n) {
        const unsigned char b = byte(i);
        char32_t cp = 0;
        size_t len = 0;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
            cp = ((b & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
            cp = ((b & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
            len = 3;
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                len = 0;
        } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            cp = ((b & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) | ((byte(i + 2) & 0x3Fu) << 6)
                 | (byte(i + 3) & 0x3Fu);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF)
                len = 0;
        }
        if (len == 0) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size() * 3);
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (isHighSurrogate(s[i]) && i + 1 < s.size() && isLowSurrogate(s[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (isHighSurrogate(s[i]) || isLowSurrogate(s[i])) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace platform::text
