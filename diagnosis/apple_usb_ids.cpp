// The product ids of iPhones, iPads and iPods on USB (apple_usb_ids.h), from public sources:
// - normal mode 0x1290–0x12AF: usbmuxd's own range (src/usb.h, PID_RANGE_LOW / PID_RANGE_MAX, and its
//   udev rule udev/39-usbmuxd.rules.in, "5ac/12[9a][0-9a-f]"). Its other ids, 0x1901–0x1905 (Apple
//   silicon Macs in restore mode) and 0x8600 (the T2 / iBridge of a Mac), are not phones and stay out.
// - recovery mode 0x1280–0x1283, DFU mode 0x1227, the older "WTF" DFU stage 0x1222 and port DFU
//   0xF014: libirecovery's include/libirecovery.h (IRECV_K_RECOVERY_MODE_1…4, IRECV_K_DFU_MODE,
//   IRECV_K_WTF_MODE, IRECV_K_PORT_DFU_MODE).
// Apple's keyboards, mice and trackpads (0x02xx, 0x03xx), displays and hubs use other ids.
#include "diagnosis/apple_usb_ids.h"

#include <cctype>

namespace {
constexpr uint16_t kAppleVendorId = 0x05AC;
} // namespace

std::optional<AppleMobileMode> AppleMobileDeviceMode(uint16_t vendorId, uint16_t productId)
{
    if (vendorId != kAppleVendorId)
        return std::nullopt;
    if (productId >= 0x1290 && productId <= 0x12AF)
        return AppleMobileMode::Normal;
    if (productId >= 0x1280 && productId <= 0x1283)
        return AppleMobileMode::Recovery;
    if (productId == 0x1227 || productId == 0x1222 || productId == 0xF014)
        return AppleMobileMode::Dfu;
    return std::nullopt;
}

std::string ComparableSerial(std::string_view serial)
{
    std::string text;
    for (const char c : serial)
        if (c != '-')
            text.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return text;
}
