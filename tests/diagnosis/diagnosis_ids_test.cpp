// The pure parts of the connection check: which USB ids are iPhones, iPads and iPods in which mode,
// serial numbers as both sides spell them, and dpkg's status file.
#include "diagnosis/apple_usb_ids.h"
#include "platform/system/installed_packages.h"

#include <gtest/gtest.h>

namespace {

TEST(AppleUsbIds, PhonesInEachModeAndNothingElse)
{
    struct Case {
        uint16_t vendor;
        uint16_t product;
        std::optional<AppleMobileMode> mode;
    };
    const Case cases[] = {
        {0x05ac, 0x12a8, AppleMobileMode::Normal},   // iPhone 5 and later
        {0x05ac, 0x12ab, AppleMobileMode::Normal},   // iPad
        {0x05ac, 0x1290, AppleMobileMode::Normal},   // first iPhone (range start)
        {0x05ac, 0x12af, AppleMobileMode::Normal},   // range end
        {0x05ac, 0x1280, AppleMobileMode::Recovery}, {0x05ac, 0x1283, AppleMobileMode::Recovery},
        {0x05ac, 0x1227, AppleMobileMode::Dfu},      {0x05ac, 0x1222, AppleMobileMode::Dfu},
        {0x05ac, 0xf014, AppleMobileMode::Dfu},
        {0x05ac, 0x024f, std::nullopt}, // aluminium keyboard
        {0x05ac, 0x0265, std::nullopt}, // Magic Trackpad
        {0x05ac, 0x12b0, std::nullopt}, {0x05ac, 0x128f, std::nullopt}, {0x05ac, 0x1284, std::nullopt},
        {0x05ac, 0x8600, std::nullopt}, // T2 coprocessor of a Mac
        {0x05ac, 0x1901, std::nullopt}, // Apple silicon Mac in restore mode
        {0x046d, 0x12a8, std::nullopt}, // another vendor with a phone's product id
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppleMobileDeviceMode(c.vendor, c.product), c.mode) << std::hex << c.vendor << ":" << c.product;
}

TEST(AppleUsbIds, SerialsCompareWithoutTheDashUsbmuxdInserts)
{
    EXPECT_EQ(ComparableSerial("00008030-001a2b3c4d5e6f70"), ComparableSerial("00008030001A2B3C4D5E6F70"));
    EXPECT_EQ(ComparableSerial("c4bc4ecaaaea974e9632c041e047e4b2e179463a"), "C4BC4ECAAAEA974E9632C041E047E4B2E179463A");
    EXPECT_NE(ComparableSerial("00008030-001A"), ComparableSerial("00008030-001B"));
}

TEST(DpkgStatus, OnlyInstalledPackagesHaveAVersion)
{
    const std::string status = "Package: usbmuxd\nStatus: deinstall ok config-files\nVersion: 1.0\n\n"
                               "Package: libimobiledevice6\nStatus: install ok installed\nArchitecture: amd64\n"
                               "Description: x\n Version: not a field\nVersion: 1.3.0-6+b3\n\n"
                               "Package: usbmuxd-extra\nStatus: install ok installed\nVersion: 9\n\n"
                               "Package: half\r\nStatus: install ok half-installed\r\nVersion: 2\r\n\r\n"
                               "Package: last\nVersion: 3\nStatus: install ok installed"; // no final line break
    struct Case {
        const char *name;
        std::optional<std::string> version;
    };
    for (const Case &c : {Case{"usbmuxd", std::nullopt}, Case{"libimobiledevice6", "1.3.0-6+b3"},
                          Case{"usbmuxd-extra", "9"}, Case{"half", std::nullopt}, Case{"last", "3"},
                          Case{"absent", std::nullopt}})
        EXPECT_EQ(platform::system::installedVersionIn(status, c.name), c.version) << c.name;
    EXPECT_EQ(platform::system::installedVersionIn("", "usbmuxd"), std::nullopt);
    EXPECT_EQ(platform::system::installedVersionIn("\n\n:\nPackage\n", "usbmuxd"), std::nullopt);
}

} // namespace
