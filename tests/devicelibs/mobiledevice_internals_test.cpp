// Internals of libMobileDevice.so that need no device: the table from lockdown errors to result
// codes, the check of a lockdown frame before libplist parses it, and the conversion of device values
// (plist) into CF objects.
#include "amd_result_codes.h"
#include "frame_guard.h"
#include "mobiledevice.h"
#include "plist_to_cf.h"

#include "cf_test_helpers.h"

#include "backup_folder.h"
#include "backup_link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <set>
#include <string>
#include <vector>

namespace {

using cftest::Owned;
using cftest::unitsOf;

TEST(MobileDeviceCodes, WireErrorsMapToTheirNamedCodes)
{
    struct Case {
        const char *wire;
        lockdownd_error_t error;
        uint32_t code;
    };
    const std::vector<Case> cases = {
        {"InvalidHostID", LOCKDOWN_E_INVALID_HOST_ID, 0xE800001C},
        {"PasswordProtected", LOCKDOWN_E_PASSWORD_PROTECTED, 0xE800001A},
        {"PairingDialogResponsePending", LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING, 0xE8000096},
        {"UserDeniedPairing", LOCKDOWN_E_USER_DENIED_PAIRING, 0xE8000095},
        {"SessionInactive", LOCKDOWN_E_SESSION_INACTIVE, 0xE800001E},
        {"SessionActive", LOCKDOWN_E_SESSION_ACTIVE, 0xE800001D},
        {"MissingPairRecord", LOCKDOWN_E_MISSING_PAIR_RECORD, 0xE8000025},
        {"InvalidPairRecord", LOCKDOWN_E_INVALID_PAIR_RECORD, 0xE800005C},
        {"MissingHostID", LOCKDOWN_E_MISSING_HOST_ID, 0xE800001B},
        {"MissingValue", LOCKDOWN_E_MISSING_VALUE, 0xE8000015},
        {"GetProhibited", LOCKDOWN_E_GET_PROHIBITED, 0xE8000016},
        {"InvalidService", LOCKDOWN_E_INVALID_SERVICE, 0xE8000022},
        {"ServiceLimit", LOCKDOWN_E_SERVICE_LIMIT, 0xE800005B},
        {"ServiceProhibited", LOCKDOWN_E_SERVICE_PROHIBITED, 0xE800005D},
        {"InvalidActivationRecord", LOCKDOWN_E_INVALID_ACTIVATION_RECORD, 0xE8000026},
        {"MissingActivationRecord", LOCKDOWN_E_MISSING_ACTIVATION_RECORD, 0xE8000027},
        {"EscrowLocked", LOCKDOWN_E_ESCROW_LOCKED, 0xE8000081},
        {"PairingProhibitedOverThisConnection", LOCKDOWN_E_PAIRING_PROHIBITED_OVER_THIS_CONNECTION, 0xE8000082},
        {"FMiPProtected", LOCKDOWN_E_FMIP_PROTECTED, 0xE8000099},
        {"MCProtected", LOCKDOWN_E_MC_PROTECTED, 0xE800009A},
        {"MCChallengeRequired", LOCKDOWN_E_MC_CHALLENGE_REQUIRED, 0xE800009B},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(static_cast<uint32_t>(amd::codeForWireError(c.wire)), c.code);
        EXPECT_EQ(static_cast<uint32_t>(amd::codeForLockdownError(c.error)), c.code);
    }
    EXPECT_EQ(amd::codeForWireError("InvalidRequest"), kAMDUndefinedError); // not a lockdown error name
    EXPECT_EQ(amd::codeForWireError("invalidhostid"), kAMDUndefinedError);  // names are case-sensitive
    EXPECT_EQ(amd::codeForWireError(nullptr), kAMDUndefinedError);
}

TEST(MobileDeviceCodes, EveryLockdownErrorHasAFailureCodeAndDeviceErrorsAreToldApart)
{
    EXPECT_EQ(amd::codeForLockdownError(LOCKDOWN_E_SUCCESS), 0);
    std::set<int32_t> deviceCodes;
    for (int e = -1; e >= -39; --e) {
        const int32_t code = amd::codeForLockdownError(static_cast<lockdownd_error_t>(e));
        SCOPED_TRACE(e);
        EXPECT_EQ(static_cast<uint32_t>(code) & 0xFFFFFF00u, 0xE8000000u);
        if (e <= -10) { // the device's own error strings: each keeps its own name in the log
            EXPECT_TRUE(deviceCodes.insert(code).second);
        }
    }
    EXPECT_EQ(amd::codeForLockdownError(LOCKDOWN_E_UNKNOWN_ERROR), kAMDUndefinedError);
    EXPECT_EQ(amd::codeForLockdownError(static_cast<lockdownd_error_t>(-77)), kAMDUndefinedError);
    EXPECT_EQ(amd::codeForLockdownError(LOCKDOWN_E_NO_RUNNING_SESSION), kAMDSessionInactiveError);
    EXPECT_EQ(amd::codeForLockdownError(LOCKDOWN_E_RECEIVE_TIMEOUT), kAMDTimeOutError);
    EXPECT_EQ(amd::codeForIdeviceError(IDEVICE_E_NO_DEVICE), kAMDDeviceDisconnectedError);
    EXPECT_EQ(amd::codeForAfcError(AFC_E_MUX_ERROR), kAMDMuxConnectError);
}

TEST(MobileDeviceValues, PlistNodesBecomeTheCFObjectsTheProgramReads)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "DeviceName", plist_new_string("小明的iPhone"));
    plist_dict_set_item(dict, "BasebandGoldCertId", plist_new_uint(3554301762u));
    plist_dict_set_item(dict, "Negative", plist_new_uint(static_cast<uint64_t>(-5)));
    plist_dict_set_item(dict, "TimeZoneOffsetFromUTC", plist_new_real(28800.0));
    plist_dict_set_item(dict, "PasswordProtected", plist_new_bool(1));
    plist_dict_set_item(dict, "GoogleMail", plist_new_bool(0));
    const char bytes[] = {0x1A, 0x2B, 0x00, 0x4D};
    plist_dict_set_item(dict, "BasebandSerialNumber", plist_new_data(bytes, sizeof bytes));
    plist_t families = plist_new_array();
    plist_array_append_item(families, plist_new_uint(1));
    plist_array_append_item(families, plist_new_uint(2));
    plist_dict_set_item(dict, "SupportedDeviceFamilies", families);
    plist_dict_set_item(dict, "When", plist_new_date(600000000, 500000));
    plist_dict_set_item(dict, "Empty", plist_new_string(""));

    Owned converted(amd::cfFromPlist(dict));
    plist_free(dict);
    ASSERT_EQ(CFGetTypeID(converted.ref), CFDictionaryGetTypeID());
    EXPECT_EQ(CFDictionaryGetCount(converted.ref), 10);
    auto get = [&](const char *key) { return CFDictionaryGetValue(converted.ref, __CFStringMakeConstantString(key)); };

    CFTypeRef name = get("DeviceName");
    ASSERT_EQ(CFGetTypeID(name), CFStringGetTypeID());
    EXPECT_EQ(unitsOf(name), u"小明的iPhone");
    EXPECT_EQ(CFStringGetLength(get("Empty")), 0);

    struct IntCase {
        const char *key;
        int64_t value;
    };
    for (const IntCase &c : {IntCase{"BasebandGoldCertId", 3554301762}, IntCase{"Negative", -5}}) {
        SCOPED_TRACE(c.key);
        CFTypeRef n = get(c.key);
        ASSERT_EQ(CFGetTypeID(n), CFNumberGetTypeID());
        EXPECT_EQ(CFNumberGetType(n), kCFNumberSInt64Type);
        int64_t value = 0;
        EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt64Type, &value));
        EXPECT_EQ(value, c.value);
    }
    CFTypeRef real = get("TimeZoneOffsetFromUTC");
    EXPECT_EQ(CFNumberGetType(real), kCFNumberFloat64Type);
    double offset = 0;
    EXPECT_TRUE(CFNumberGetValue(real, kCFNumberFloat64Type, &offset));
    EXPECT_EQ(offset, 28800.0);

    EXPECT_EQ(get("PasswordProtected"), kCFBooleanTrue);
    EXPECT_EQ(get("GoogleMail"), kCFBooleanFalse);

    CFTypeRef data = get("BasebandSerialNumber");
    ASSERT_EQ(CFGetTypeID(data), CFDataGetTypeID());
    ASSERT_EQ(CFDataGetLength(data), 4);
    EXPECT_EQ(std::memcmp(CFDataGetBytePtr(data), bytes, 4), 0);

    CFTypeRef array = get("SupportedDeviceFamilies");
    ASSERT_EQ(CFGetTypeID(array), CFArrayGetTypeID());
    ASSERT_EQ(CFArrayGetCount(array), 2);
    int64_t second = 0;
    CFNumberGetValue(CFArrayGetValueAtIndex(array, 1), kCFNumberSInt64Type, &second);
    EXPECT_EQ(second, 2);

    CFTypeRef when = get("When");
    ASSERT_EQ(CFGetTypeID(when), CFDateGetTypeID());
    EXPECT_DOUBLE_EQ(CFDateGetAbsoluteTime(when), 600000000.5);

    EXPECT_EQ(amd::cfFromPlist(nullptr), nullptr);
    // Values hold their own references: the dictionary is the only owner of its elements.
    EXPECT_EQ(CFGetRetainCount(name), 1);
}

TEST(MobileDeviceValues, InvalidUtf8FromADeviceStillGivesAString)
{
    plist_t node = plist_new_string("caf\xE9!");
    Owned s(amd::cfFromPlist(node));
    plist_free(node);
    ASSERT_EQ(CFGetTypeID(s.ref), CFStringGetTypeID());
    EXPECT_EQ(unitsOf(s.ref), u"caf?!");
}

// ---- hostile values ------------------------------------------------------------------------------

// A binary plist of one dictionary {key: value} whose two texts are UTF-16 strings (as a device
// sends text outside ASCII), so either may hold U+0000.
std::string binaryDictionary(const std::u16string &key, const std::u16string &value)
{
    std::string out = "bplist00";
    std::vector<size_t> offsets;
    offsets.push_back(out.size());
    out += '\xD1'; // dictionary of one entry: key ref, value ref
    out += '\x01';
    out += '\x02';
    for (const std::u16string *text : {&key, &value}) {
        offsets.push_back(out.size());
        out += static_cast<char>(0x60 | text->size()); // short UTF-16 string (< 15 units)
        for (char16_t unit : *text) {
            out += static_cast<char>(unit >> 8);
            out += static_cast<char>(unit & 0xFF);
        }
    }
    const size_t table = out.size();
    for (size_t offset : offsets)
        out += static_cast<char>(offset);
    auto be64 = [&](uint64_t v) {
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((v >> shift) & 0xFF);
    };
    out.append(6, '\0');
    out += '\x01'; // offset size
    out += '\x01'; // object reference size
    be64(offsets.size());
    be64(0);
    be64(table);
    return out;
}

TEST(MobileDeviceValues, TextsWithANulCharacterAreCutThereWithoutAnAssertion)
{
    // libplist's own string readers abort the process on these; the conversion must not.
    const std::string bin = binaryDictionary(std::u16string(u"K\0ey", 4), std::u16string(u"ab\0cd", 5));
    plist_t dict = nullptr;
    plist_from_bin(bin.data(), static_cast<uint32_t>(bin.size()), &dict);
    ASSERT_NE(dict, nullptr);
    int32_t failure = -1;
    Owned converted(amd::cfFromPlist(dict, &failure));
    plist_free(dict);
    EXPECT_EQ(failure, kAMDSuccess);
    ASSERT_EQ(CFGetTypeID(converted.ref), CFDictionaryGetTypeID());
    ASSERT_EQ(CFDictionaryGetCount(converted.ref), 1);
    const void *key = nullptr;
    const void *value = nullptr;
    CFDictionaryGetKeysAndValues(converted.ref, &key, &value);
    EXPECT_EQ(unitsOf(key), u"K");
    EXPECT_EQ(unitsOf(value), u"ab");
}

TEST(MobileDeviceValues, LongTextsAreCutVisiblyAtACharacterBoundary)
{
    struct Case {
        const char *name;
        std::string text;
        std::u16string expectedTail; // the last units of the converted string
        size_t expectedUnits;
    };
    const std::string ascii(8 * 1024 * 1024, 'a'); // an 8 MB device name
    std::string chinese; // 3-byte characters: 64 KiB is not a multiple of 3
    while (chinese.size() < amd::kMaxTextBytes + 10)
        chinese += "名";
    const Case cases[] = {
        {"exactly the limit is kept whole", std::string(amd::kMaxTextBytes, 'b'), u"bb", amd::kMaxTextBytes},
        {"8 MB of ASCII", ascii, u"a\u2026", amd::kMaxTextBytes + 1},
        {"never half a character", chinese, u"名\u2026", amd::kMaxTextBytes / 3 + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool asKey : {false, true}) {
            plist_t node = nullptr;
            if (asKey) {
                node = plist_new_dict();
                plist_dict_set_item(node, c.text.c_str(), plist_new_bool(1));
            } else {
                node = plist_new_string(c.text.c_str());
            }
            Owned converted(amd::cfFromPlist(node));
            plist_free(node);
            CFTypeRef text = converted.ref;
            if (asKey) {
                ASSERT_EQ(CFDictionaryGetCount(converted.ref), 1);
                CFDictionaryGetKeysAndValues(converted.ref, &text, nullptr);
            }
            const std::u16string units = unitsOf(text);
            EXPECT_EQ(units.size(), c.expectedUnits) << (asKey ? "key" : "string");
            EXPECT_TRUE(units.ends_with(c.expectedTail)) << (asKey ? "key" : "string");
        }
    }
}

// Nests `depth` containers (dictionaries or arrays) with one integer at the bottom.
plist_t nested(int depth, bool dictionaries)
{
    plist_t inner = plist_new_uint(7);
    for (int i = 0; i < depth; ++i) {
        plist_t outer = dictionaries ? plist_new_dict() : plist_new_array();
        if (dictionaries)
            plist_dict_set_item(outer, "k", inner);
        else
            plist_array_append_item(outer, inner);
        inner = outer;
    }
    return inner;
}

TEST(MobileDeviceValues, ValuesBeyondTheLimitsAreRefusedWithAFailureCode)
{
    struct Case {
        const char *name;
        plist_t (*make)();
        bool refused;
    };
    const Case cases[] = {
        {"dictionaries at the depth limit", [] { return nested(amd::kMaxValueDepth, true); }, false},
        {"arrays at the depth limit", [] { return nested(amd::kMaxValueDepth, false); }, false},
        {"one level deeper", [] { return nested(amd::kMaxValueDepth + 1, false); }, true},
        {"dictionaries 20,000 deep", [] { return nested(20000, true); }, true},
        {"arrays 100,000 deep", [] { return nested(100000, false); }, true},
        {"data above the limit",
         [] {
             const std::string bytes(amd::kMaxDataBytes + 1, 'x');
             return plist_new_data(bytes.data(), bytes.size());
         },
         true},
        {"data at the limit",
         [] {
             const std::string bytes(amd::kMaxDataBytes, 'x');
             return plist_new_data(bytes.data(), bytes.size());
         },
         false},
        {"too many elements",
         [] {
             plist_t array = plist_new_array();
             for (size_t i = 0; i < amd::kMaxValueElements; ++i)
                 plist_array_append_item(array, plist_new_bool(0));
             return array;
         },
         true},
        {"too many bytes in all",
         [] {
             plist_t array = plist_new_array();
             const std::string text(amd::kMaxTextBytes, 't');
             for (size_t i = 0; i <= amd::kMaxValueBytes / amd::kMaxTextBytes; ++i)
                 plist_array_append_item(array, plist_new_string(text.c_str()));
             return array;
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        plist_t node = c.make();
        int32_t failure = -1;
        CFTypeRef converted = amd::cfFromPlist(node, &failure);
        plist_free(node);
        if (c.refused) {
            EXPECT_EQ(converted, nullptr);
            EXPECT_EQ(failure, kAMDInvalidResponseError);
        } else {
            EXPECT_NE(converted, nullptr);
            EXPECT_EQ(failure, kAMDSuccess);
        }
        if (converted)
            CFRelease(converted);
    }
}

// ---- the frame guard ---------------------------------------------------------------------------

// `levels` arrays nested in each other, each holding first `filler` (text that must not count as a
// tag), in an XML plist.
std::string xmlNested(int levels, const std::string &filler)
{
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (int i = 0; i < levels; ++i)
        x += "<array>" + filler;
    x += "<string>bottom</string>";
    for (int i = 0; i < levels; ++i)
        x += "</array>";
    return x + "</plist>";
}

TEST(MobileDeviceFrames, XmlNestingIsCountedOnTheTokensLibplistSees)
{
    constexpr int kLimit = 4;
    struct Case {
        const char *name;
        std::string frame;
        bool allowed;
    };
    const Case cases[] = {
        {"plain, at the limit", xmlNested(kLimit, ""), true},
        {"plain, one deeper", xmlNested(kLimit + 1, ""), false},
        // Closing tags that are text to libplist must not lower the count.
        {"closing tags in CDATA", xmlNested(kLimit + 1, "<string><![CDATA[</array></array>]]></string>"), false},
        {"closing tags in a comment inside a value", xmlNested(kLimit + 1, "<string>a<!-- </array> -->b</string>"), false},
        {"closing tags in a comment between values", xmlNested(kLimit + 1, "<!-- </array></array> -->"), false},
        {"closing tags in a processing instruction", xmlNested(kLimit + 1, "<?pi </array> ?>"), false},
        {"closing tags in a quoted attribute",
         "<plist><array a=\"</array>\"><array b=\"</array>\"><array><array><array><true/>"
         "</array></array></array></array></array></plist>",
         false},
        {"closing tags in the document type's own definitions",
         "<!DOCTYPE plist [ </array></array> ]>" + xmlNested(kLimit + 1, ""),
         false},
        // Opening tags that are text, and empty containers, do not count either.
        {"opening tags in CDATA", xmlNested(kLimit, "<string><![CDATA[<array><array><array>]]></string>"), true},
        {"opening tags in a comment", xmlNested(kLimit, "<!-- <dict><dict><dict> -->"), true},
        {"empty containers", xmlNested(kLimit - 1, "<array/><dict /><array></array>"), true},
        {"an empty container one level deeper", xmlNested(kLimit, "<dict />"), false},
        {"many siblings at the limit", [] {
             std::string inner;
             for (int i = 0; i < 1000; ++i)
                 inner += "<array><array><integer>1</integer></array></array>";
             return "<plist><array><array>" + inner + "</array></array></plist>";
         }(), true},
        // A frame libplist stops reading with an error is freed at the depth it reached.
        {"cut off deep inside", xmlNested(kLimit + 1, "").substr(0, 120), false},
        {"a mismatched closing tag before the depth", "<plist><array><array></dict><array><array><array>", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(amd::frameShapeAllowed(c.frame, kLimit, 1000000, 1 << 20), c.allowed);
        // What the guard lets through, libplist never builds deeper (the guard reads as it reads).
        if (c.allowed) {
            plist_t node = nullptr;
            plist_from_memory(c.frame.data(), static_cast<uint32_t>(c.frame.size()), &node);
            EXPECT_TRUE(amd::plistDepthWithin(node, kLimit));
            amd::freePlistFlat(node);
        }
    }
}

// A binary plist with an array of `references` references to one ASCII string of `bytes` bytes.
std::string binarySharedString(uint32_t references, uint32_t bytes)
{
    auto be = [](uint64_t v, int size) {
        std::string out;
        for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
            out += static_cast<char>((v >> shift) & 0xFF);
        return out;
    };
    std::string out = "bplist00";
    const uint64_t stringAt = out.size();
    out += std::string("\x5F\x12", 2) + be(bytes, 4) + std::string(bytes, 's');
    const uint64_t arrayAt = out.size();
    out += std::string("\xAF\x12", 2) + be(references, 4);
    for (uint32_t i = 0; i < references; ++i)
        out += be(0, 4); // object 0: the string
    const uint64_t table = out.size();
    out += be(stringAt, 8) + be(arrayAt, 8);
    out += std::string(6, '\0') + '\x08' + '\x04' + be(2, 8) + be(1, 8) + be(table, 8);
    return out;
}

TEST(MobileDeviceFrames, BinaryStringsAreCountedOncePerReference)
{
    // 6,000 references to one 256 KiB string: 280 KiB on the wire, 1.5 GiB once libplist has made a
    // copy per reference.
    const std::string shared = binarySharedString(6000, 256 * 1024);
    EXPECT_LT(shared.size(), 300u * 1024);
    EXPECT_FALSE(amd::frameShapeAllowed(shared, 64, 1000000, amd::kMaxFrameBytes));
    // A few references, and the same bytes referenced once each, pass.
    EXPECT_TRUE(amd::frameShapeAllowed(binarySharedString(4, 256 * 1024), 64, 1000000, amd::kMaxFrameBytes));
    EXPECT_TRUE(amd::frameShapeAllowed(binarySharedString(1, 8 * 1024 * 1024), 64, 1000000, amd::kMaxFrameBytes));
}

TEST(MobileDeviceFrames, ATreeTooDeepForPlistFreeIsFreedLevelByLevel)
{
    // 300,000 levels: plist_free would recurse once per level and overflow the stack.
    plist_t root = plist_new_array();
    plist_t inner = root;
    for (int i = 0; i < 300000; ++i) {
        plist_t next = i % 2 ? plist_new_array() : plist_new_dict();
        if (plist_get_node_type(inner) == PLIST_ARRAY)
            plist_array_append_item(inner, next);
        else
            plist_dict_set_item(inner, "k", next);
        inner = next;
    }
    plist_array_append_item(inner, plist_new_string("bottom"));
    EXPECT_FALSE(amd::plistDepthWithin(root, 64));
    amd::freePlistFlat(root);
}

} // namespace

// The phone names every file of a backup by a path relative to the backup folder; none may leave it.
TEST(BackupPaths, APhonePathStaysInsideTheBackupFolder)
{
    struct Case {
        const char *relative;
        bool accepted;
    };
    const Case cases[] = {
        {"UDID/Manifest.db", true},     {"UDID/3d/3d0d7e5f", true},  {"UDID", true},
        {"", false},                    {"/etc/passwd", false},      {"../outside", false},
        {"UDID/../../outside", false},  {"UDID/./x", false},         {"UDID/..", false},
    };
    for (const Case &c : cases) {
        const std::optional<std::string> path = amd::backup::pathUnder("/backups", c.relative);
        EXPECT_EQ(path.has_value(), c.accepted) << c.relative;
        if (path) {
            EXPECT_EQ(*path, std::string("/backups/") + c.relative);
        }
    }
    EXPECT_FALSE(amd::backup::pathUnder("/backups", std::string("UDID/a\0b", 8)));
}

// A new backup's working folder: its top first, then each hashed folder linked once, by whoever needs
// it first. A file written into a folder the exchange linked early is never replaced by a link the
// folder thread makes after it, and the complete backup's file stays as it was.
TEST(BackupWorkingFolder, EachFolderIsLinkedOnceByWhoeverNeedsItFirst)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("kelm-working-folder-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path complete = root / "UDID";
    auto write = [](const fs::path &p, const std::string &text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    };
    auto read = [](const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto inode = [](const fs::path &p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    write(complete / "Status.plist", "status");
    for (const char *f : {"ab/ab01", "ab/ab02", "cd/cd01", "ef/ef01"})
        write(complete / f, std::string("old ") + f);

    ASSERT_EQ(amd::backup::prepareWorkingFolder(root.string(), "UDID"), 0);
    const fs::path work = fs::path(amd::backup::incomingRoot(root.string())) / "UDID";
    EXPECT_EQ(inode(work / "Status.plist"), inode(complete / "Status.plist"));
    EXPECT_TRUE(fs::is_directory(work / "ab"));
    EXPECT_FALSE(fs::exists(work / "ab" / "ab01")) << "the folders are empty until linked";

    amd::backup::SubfolderLinker linker(root.string(), "UDID");
    ASSERT_EQ(linker.linkOne("ab"), 0);
    EXPECT_EQ(inode(work / "ab" / "ab01"), inode(complete / "ab" / "ab01"));
    // A new file in its place, as an upload writes it.
    fs::remove(work / "ab" / "ab01");
    write(work / "ab" / "ab01", "new");

    std::thread all([&] { EXPECT_EQ(linker.linkAll(), 0); });
    EXPECT_EQ(linker.linkOne("cd"), 0);
    EXPECT_EQ(linker.linkOne("ab"), 0);
    all.join();
    EXPECT_EQ(read(work / "ab" / "ab01"), "new");
    EXPECT_EQ(read(complete / "ab" / "ab01"), "old ab/ab01");
    for (const char *f : {"ab/ab02", "cd/cd01", "ef/ef01"})
        EXPECT_EQ(inode(work / f), inode(complete / f)) << f;
    EXPECT_EQ(linker.linkOne("0f"), 0) << "a folder the complete backup does not have needs nothing";
    EXPECT_NE(linker.linkOne(".."), 0);
    EXPECT_NE(linker.linkOne("ab/x"), 0);
    fs::remove_all(root);
}
