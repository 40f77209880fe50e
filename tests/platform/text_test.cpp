// Code page conversions, the GBK-aware split and the ASCII-only case rules.
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iconv.h>
#include <thread>
#include <vector>

using namespace platform::text;

namespace {

struct SplitCase {
    const char *name;
    std::string text;
    std::string separator;
    std::vector<std::string> pieces;
};

// "中" is D6 D0 and "文" is CE C4 in GBK; "\xD0\xCE" spans the two characters, so it must never match.
const SplitCase kSplitCases[] = {
    {"plain", "a,b,c", ",", {"a", "b", "c"}},
    {"adjacent separators keep empty pieces", "a,,b", ",", {"a", "", "b"}},
    {"leading separator", ",a", ",", {"", "a"}},
    {"trailing separator gives no empty piece", "a,b,", ",", {"a", "b"}},
    {"two trailing separators keep the piece between them", "a,,", ",", {"a", ""}},
    {"separator alone", ",", ",", {""}},
    {"empty text gives nothing", "", ",", {}},
    {"no separator present", "abc", ",", {"abc"}},
    {"multi-byte separator", "a\r\nb\r\n\r\nc", "\r\n", {"a", "b", "", "c"}},
    {"never inside a double-byte character", "中文", "\xD0\xCE", {"中文"}},
    {"trail byte equal to separator", "\x81\x2C,x", ",", {"\x81\x2C", "x"}},
    {"GBK separator", "甲中乙中", "中", {"甲", "乙"}},
    {"empty separator", "ab", "", {"ab"}},
};

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, FollowsTheSplitRule) { EXPECT_EQ(splitText(GetParam().text, GetParam().separator), GetParam().pieces); }

INSTANTIATE_TEST_SUITE_P(Cases, SplitTest, testing::ValuesIn(kSplitCases),
                         [](const auto &info) {
                             std::string n;
                             for (const char c : std::string(info.param.name))
                                 n += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
                             return n;
                         });

TEST(TextFind, SkipsDoubleByteCharacters)
{
    EXPECT_EQ(findText("中文", "\xD0\xCE"), std::string_view::npos);
    EXPECT_EQ(findText("中文", "文"), 2u);
    EXPECT_EQ(findText("ab中ab", "ab", 1), 4u);
    EXPECT_EQ(replaceAll("中文中文", "文", "x"), "中x中x");
    EXPECT_EQ(replaceAll("\x81\x2C,", ",", ";"), "\x81\x2C;");
}

struct ConversionCase {
    const char *name;
    std::string gbk;
    std::u16string utf16;
};

// Literals of this file are GBK bytes (the program's texts are compiled that way).
const ConversionCase kConversions[] = {
    {"ascii", "iPhone", u"iPhone"},
    {"chinese", "设备连接成功", u"设备连接成功"},
    {"euro is 0x80 in code page 936", "\x80", u"€"},
    {"full width punctuation", "，；：", u"，；："},
    {"empty", "", u""},
    {"em dash and middle dot", "\xA1\xAA\xA1\xA4", u"\u2014\u00B7"},
};

TEST(TextConversion, RoundTripsBetweenGbkUtf16AndUtf8)
{
    for (const auto &c : kConversions) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gbkToUtf16(c.gbk), c.utf16);
        EXPECT_EQ(utf16ToGbk(c.utf16), c.gbk);
        EXPECT_EQ(utf8ToGbk(gbkToUtf8(c.gbk)), c.gbk);
        EXPECT_EQ(utf8ToUtf16(utf16ToUtf8(c.utf16)), c.utf16);
    }
}

// A short sequence as glibc's converter has it, one call each; empty when it refuses it.
std::string iconvWhole(const char *to, const char *from, const std::string &bytes)
{
    iconv_t cd = iconv_open(to, from);
    char out[16];
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = bytes.size();
    char *dst = out;
    size_t dstLeft = sizeof out;
    const size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
    iconv_close(cd);
    return rc == static_cast<size_t>(-1) || inLeft != 0 ? std::string() : std::string(out, static_cast<size_t>(dst - out));
}

// Every two-byte sequence and every BMP character converts as the converter has it, whichever thread
// meets it first and however often (the conversion tables fill as characters are met).
TEST(TextConversion, EveryCodePageCharacterConvertsAsTheConverterHasIt)
{
    struct Case {
        std::string gbk;
        std::u16string unit;
    };
    std::vector<Case> decoded;
    for (int lead = 0x81; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
            const std::string out = iconvWhole("UTF-16LE", "CP936", bytes);
            if (out.size() == 2)
                decoded.push_back({bytes, std::u16string(1, static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                                                                   static_cast<unsigned char>(out[1]) << 8))});
        }
    ASSERT_GT(decoded.size(), 21000u); // GBK's 21,886 characters
    std::vector<Case> encoded;
    for (uint32_t u = 0x80; u <= 0xFFFF; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        const std::string bytes = iconvWhole("CP936", "UTF-16LE", {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)});
        encoded.push_back({bytes.empty() || bytes.size() > 2 ? std::string(1, kGbkDefaultChar) : bytes,
                           std::u16string(1, static_cast<char16_t>(u))});
    }
    const auto check = [&](size_t first, int &wrong) {
        for (size_t i = first; i < decoded.size(); ++i)
            wrong += gbkToUtf16(decoded[i].gbk) != decoded[i].unit;
        for (size_t i = first; i < encoded.size(); ++i)
            wrong += utf16ToGbk(encoded[i].unit) != encoded[i].gbk;
    };
    // Two threads at once over the same characters, then once more over all of them.
    int wrongA = 0;
    int wrongB = 0;
    std::thread a([&] { check(0, wrongA); });
    std::thread b([&] { check(1000, wrongB); });
    a.join();
    b.join();
    int wrong = 0;
    check(0, wrong);
    EXPECT_EQ(wrongA, 0);
    EXPECT_EQ(wrongB, 0);
    EXPECT_EQ(wrong, 0);
}

TEST(TextConversion, UnrepresentableCharactersBecomeTheDefaultCharacter)
{
    // U+30FB, an emoji (surrogate pair, one '?'), an unpaired surrogate.
    EXPECT_EQ(utf16ToGbk(u"a\u30FBb"), "a?b");
    EXPECT_EQ(utf16ToGbk(u"x\U0001F600y"), "x?y");
    EXPECT_EQ(utf16ToGbk(std::u16string{u'a', char16_t(0xD800), u'b'}), "a?b");
    EXPECT_EQ(utf8ToGbk("\xF0\x9F\x98\x80\xE4\xB8\xAD"), "?中"); // UTF-8 bytes of an emoji and 中
}

// Texts that come from a device: the code page's bytes wherever it has the character, GB18030's
// four-byte form elsewhere, and both read back by the one decoder the whole program uses.
TEST(TextConversion, DeviceTextsKeepEveryCharacterAsGb18030)
{
    const struct {
        const char *name;
        std::u16string utf16;
        std::string bytes;
    } cases[] = {
        {"ascii and Han: code page bytes", u"小明的iPhone", "\xD0\xA1\xC3\xF7\xB5\xC4iPhone"},
        {"curly quote and euro: code page bytes", u"Rahul\u2019s \u20AC", "Rahul\xA1\xAFs \x80"},
        {"Hangul", u"\uBBFC\uC218\uC758 iPhone", "\x83\x30\xEE\x37\x83\x32\x8F\x31\x83\x33\x97\x35 iPhone"},
        {"emoji beyond the BMP", u"x\U0001F4F1y", "x\x94\x39\xE1\x35y"},
        {"katakana middle dot", u"\u30FB", "\x81\x39\xA7\x39"},
        {"Thai", u"\u0E01", "\x81\x32\xCE\x39"},
        {"unpaired surrogate", std::u16string{u'a', char16_t(0xD800), u'b'}, "a?b"},
        {"lone low surrogate", std::u16string{char16_t(0xDC00)}, "?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf16ToGb18030(c.utf16), c.bytes);
        if (c.bytes.find('?') == std::string::npos) {
            EXPECT_EQ(gbkToUtf16(c.bytes), c.utf16);
        }
    }
}

// Every code point: identical bytes to utf16ToGbk where the code page has the character, otherwise a
// four-byte form that reads back as the same character; '?' only for the documented few.
TEST(TextConversion, DeviceTextFormIsTheCodePageFormOrAReadableFourByteForm)
{
    std::vector<char32_t> lost;
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        std::u16string units;
        if (cp >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
        const std::string gbk = utf16ToGbk(units);
        const std::string form = utf16ToGb18030(units);
        // (The code page converter drops the tag characters U+E0000..: no form there either.)
        if (gbk != "?" && !gbk.empty()) {
            ASSERT_EQ(form, gbk) << std::hex << static_cast<uint32_t>(cp);
            continue;
        }
        if (form == "?") {
            lost.push_back(cp);
            continue;
        }
        ASSERT_EQ(form.size(), 4u) << std::hex << static_cast<uint32_t>(cp);
        ASSERT_EQ(gbkToUtf16(form), units) << std::hex << static_cast<uint32_t>(cp);
    }
    // GB18030 gives these only a two-byte code that code page 936 does not read: private-use
    // characters, and about a hundred radicals, vertical forms and rare ideographs.
    size_t lostOutsidePrivateUse = 0;
    for (char32_t cp : lost)
        lostOutsidePrivateUse += (cp < 0xE000 || cp > 0xF8FF) ? 1 : 0;
    EXPECT_LE(lostOutsidePrivateUse, 110u);
    EXPECT_EQ(std::count(lost.begin(), lost.end(), U'\u2E81'), 1) << "a radical with a two-byte form only";
}

TEST(TextConversion, BrokenInputDecodesWithoutLoss)
{
    // A lone lead byte at the end, 0xFF, and a GB18030 four-byte sequence (U+00B5).
    EXPECT_EQ(gbkToUtf16("a\xD6"), u"a\uFFFD");
    EXPECT_EQ(gbkToUtf16("\xFF" "a"), u"\uFFFDa");
    EXPECT_EQ(gbkToUtf16("\x81\x30\x85\x38"), u"\u00B5");
    EXPECT_EQ(utf8ToUtf16("a\xC3"), u"a\uFFFD");
    EXPECT_EQ(utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
}

TEST(TextConversion, LongTextsConvertWhole)
{
    std::string gbk;
    for (int i = 0; i < 10000; ++i)
        gbk += "中a";
    const auto u = gbkToUtf16(gbk);
    ASSERT_EQ(u.size(), 20000u);
    EXPECT_EQ(utf16ToGbk(u), gbk);
}

TEST(TextCase, OnlyAsciiLettersChange)
{
    EXPECT_EQ(asciiUpper("i4Tools.exe 中"), "I4TOOLS.EXE 中");
    EXPECT_EQ(asciiLower("ITUNES.EXE"), "itunes.exe");
    // 0xC1 0xE1 would change under a Latin-1 case rule; GBK bytes must stay.
    EXPECT_EQ(asciiLower("\xC1\xE1"), "\xC1\xE1");
    EXPECT_TRUE(equalsIgnoreAsciiCase("iTunes.exe", "ITUNES.EXE"));
    EXPECT_FALSE(equalsIgnoreAsciiCase("iTunes.exe", "iTunes.ex"));
    EXPECT_FALSE(equalsIgnoreAsciiCase("\xC1", "\xE1"));
    // The second byte of a double-byte character is not a letter: 0x81 0x41 and 0x81 0x61 differ.
    EXPECT_FALSE(equalsIgnoreAsciiCase("\x81\x41", "\x81\x61"));
    EXPECT_EQ(asciiUpper("\x81\x61" "a"), "\x81\x61" "A");
    EXPECT_LT(compareIgnoreAsciiCase("abc", "ABD"), 0);
    EXPECT_GT(compareIgnoreAsciiCase("abcd", "ABC"), 0);
    EXPECT_EQ(compareIgnoreAsciiCase("MobileDevice.dll", "mobiledevice.DLL"), 0);
}

} // namespace
