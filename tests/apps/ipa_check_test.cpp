// The app package check: real zip files written by libzip (and a zip64 one from the fixtures), each
// fault and each of the phone's rules, a damaged zip64 file of more than 4 GiB (sparse, so it costs
// no disk), and a path with characters GBK lacks.
#include "apps/ipa_check.h"
#include "platform/text/text.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using platform::archive::PackageFault;

std::string infoXml(const std::string &minimumOs, const std::string &families)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.example.checked</string>"
           "<key>CFBundleDisplayName</key><string>\xE6\xB5\x8B\xE8\xAF\x95</string>"
           "<key>CFBundleShortVersionString</key><string>3.1</string>"
           "<key>CFBundleVersion</key><string>310</string>"
           "<key>MinimumOSVersion</key><string>" + minimumOs + "</string>"
           "<key>UIDeviceFamily</key><array>" + families + "</array></dict></plist>\n";
}

std::string binaryOf(const std::string &xml)
{
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &node);
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bin, &length);
    std::string out(bin, length);
    std::free(bin);
    plist_free(node);
    return out;
}

// A zip with the given entries (name, content).
void writeZip(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries)
{
    int error = 0;
    zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto &[name, content] : entries) {
        void *copy = std::malloc(content.size() + 1);
        std::copy(content.begin(), content.end(), static_cast<char *>(copy));
        zip_file_add(archive, name.c_str(), zip_source_buffer(archive, copy, content.size(), 1), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

TEST(IpaCheck, EachFaultAndRuleHasItsAnswer)
{
    testsupport::TempHome home;
    const std::string dir = home.path();
    const std::string phoneOnly = "<integer>1</integer>", padOnly = "<integer>2</integer>";
    writeZip(dir + "/xml.ipa", {{"Payload/Checked.app/Info.plist", infoXml("12.0", phoneOnly)}, {"Payload/Checked.app/Checked", "bin"}});
    writeZip(dir + "/binary.ipa", {{"Payload/Checked.app/Info.plist", binaryOf(infoXml("12.0", phoneOnly))}});
    writeZip(dir + "/pad.ipa", {{"Payload/Checked.app/Info.plist", infoXml("12.0", padOnly)}});
    writeZip(dir + "/new.ipa", {{"Payload/Checked.app/Info.plist", infoXml("19.0", phoneOnly)}});
    writeZip(dir + "/nopayload.ipa", {{"readme.txt", "hello"}});
    writeZip(dir + "/noinfo.ipa", {{"Payload/Checked.app/Checked", "bin"}});
    writeZip(dir + "/badinfo.ipa", {{"Payload/Checked.app/Info.plist", "not a property list"}});
    writeZip(dir + "/deep.ipa", {{"Payload/Checked.app/Info.plist", std::string(200000, '[')}});
    writeFile(dir + "/text.ipa", "This is not a zip file at all.");
    writeFile(dir + "/empty.ipa", "");

    struct Case {
        const char *file;
        const char *version;
        const char *deviceClass;
        bool ok;
        PackageFault fault;
        std::string messageStart; // GBK
    };
    const std::vector<Case> cases = {
        {"xml.ipa", "18.4.1", "iPhone", true, PackageFault::None, ""},
        {"binary.ipa", "18.4.1", "iPhone", true, PackageFault::None, ""},
        {"xml.ipa", "18.4.1", "iPad", true, PackageFault::None, ""}, // iPhone apps run on an iPad
        {"pad.ipa", "18.4.1", "iPhone", false, PackageFault::None, "此应用只支持iPad"},
        {"pad.ipa", "18.4.1", "iPad", true, PackageFault::None, ""},
        {"new.ipa", "18.4.1", "iPhone", false, PackageFault::None, "此应用需要 iOS 19.0 或更高版本"},
        {"new.ipa", "", "", true, PackageFault::None, ""}, // nothing known of the phone: not checked
        {"nopayload.ipa", "18.4.1", "iPhone", false, PackageFault::NoPayload, "此文件不是iOS应用安装包"},
        {"noinfo.ipa", "18.4.1", "iPhone", false, PackageFault::NoInfoPlist, "安装包里找不到"},
        {"badinfo.ipa", "18.4.1", "iPhone", false, PackageFault::BadInfoPlist, "安装包里的 Info.plist"},
        {"deep.ipa", "18.4.1", "iPhone", false, PackageFault::BadInfoPlist, "安装包里的 Info.plist"},
        {"text.ipa", "18.4.1", "iPhone", false, PackageFault::NotZip, "此文件不是有效的IPA安装包"},
        {"empty.ipa", "18.4.1", "iPhone", false, PackageFault::Empty, "此文件是空的"},
        {"missing.ipa", "18.4.1", "iPhone", false, PackageFault::Unreadable, "无法读取此文件"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.deviceClass);
        const IpaCheck check = CheckIpa(dir + "/" + c.file, c.version, c.deviceClass);
        EXPECT_EQ(check.ok, c.ok) << check.message;
        EXPECT_EQ(check.package.fault, c.fault);
        EXPECT_EQ(check.message.rfind(c.messageStart, 0), 0u) << check.message;
        EXPECT_EQ(check.message.empty(), c.ok);
    }
    const IpaCheck good = CheckIpa(dir + "/binary.ipa", "18.4.1", "iPhone");
    EXPECT_EQ(good.package.bundleId, "com.example.checked");
    EXPECT_EQ(good.package.displayName, "测试");
    EXPECT_EQ(good.package.shortVersion, "3.1");
    EXPECT_EQ(good.package.appFolder, "Checked.app");
}

TEST(IpaCheck, Zip64AndPathsBeyondGbkAreRead)
{
    testsupport::TempHome home;
    const IpaCheck zip64 = CheckIpa(testsupport::sourceDir() + "/tests/fixtures/apps/zip64.ipa", "18.0", "iPhone");
    EXPECT_TRUE(zip64.ok) << zip64.message;
    EXPECT_EQ(zip64.package.bundleId, "com.example.zip64");
    // "앱 설치.ipa": Hangul, which GBK lacks; the program carries such a path as GB18030 bytes.
    const std::string utf8Name = home.path() + "/\xEC\x95\xB1 \xEC\x84\xA4\xEC\xB9\x98.ipa";
    writeZip(utf8Name, {{"Payload/Checked.app/Info.plist", infoXml("12.0", "<integer>1</integer>")}});
    const std::string programPath = platform::text::utf8ToGb18030(utf8Name);
    const IpaCheck hangul = CheckIpa(programPath, "18.0", "iPhone");
    EXPECT_TRUE(hangul.ok) << hangul.message;
}

// A file of 4.5 GiB (a hole, then a zip64 end record pointing nowhere): refused as damaged, at once.
TEST(IpaCheck, ADamagedZip64FileOverFourGibIsRefused)
{
    testsupport::TempHome home;
    const std::string path = home.path() + "/huge.ipa";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const off_t size = (off_t(9) << 29); // 4.5 GiB
    // zip64 end of central directory record, locator and end record, all naming offsets past the data.
    std::string tail;
    auto le = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            tail.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const uint64_t eocd64 = static_cast<uint64_t>(size) - 98;
    le(0x06064b50, 4); le(44, 8); le(45, 2); le(45, 2); le(0, 4); le(0, 4);
    le(3, 8); le(3, 8); le(4096, 8); le(0x123456789ull, 8); // a directory that is not there
    le(0x07064b50, 4); le(0, 4); le(eocd64, 8); le(1, 4);
    le(0x06054b50, 4); le(0xFFFF, 2); le(0xFFFF, 2); le(0xFFFF, 2); le(0xFFFF, 2); le(0xFFFFFFFF, 4);
    le(0xFFFFFFFF, 4); le(0, 2);
    ASSERT_EQ(tail.size(), 98u);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), size - 98), 98);
    ::close(fd);
    const IpaCheck check = CheckIpa(path, "18.0", "iPhone");
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.package.fault, PackageFault::NotZip);
    EXPECT_EQ(check.package.fileSize, static_cast<uint64_t>(size));
}

TEST(IpaCheck, VersionsCompareByTheirParts)
{
    const std::vector<std::tuple<const char *, const char *, bool>> cases = {
        {"9.3", "10.0", true}, {"10.0", "9.3", false}, {"18.4.1", "18.4", false},
        {"18.4", "18.4.1", true}, {"18", "18.0.0", false}, {"", "1", true}};
    for (const auto &[a, b, below] : cases)
        EXPECT_EQ(VersionBelow(a, b), below) << a << " < " << b;
}

} // namespace
