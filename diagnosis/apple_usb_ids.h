// Which USB devices are iPhones, iPads and iPods, and in which mode, by Apple's vendor id and the
// product ids those devices use; everything else of Apple's (keyboards, mice, displays, Macs) is not
// one of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class AppleMobileMode { Normal, Recovery, Dfu };

// The mode of a USB device with these ids, or nullopt when it is not an iPhone, iPad or iPod.
std::optional<AppleMobileMode> AppleMobileDeviceMode(uint16_t vendorId, uint16_t productId);

// A serial number as both sides can compare it: usbmuxd writes a 24-digit UDID with a dash after
// the eighth digit, the USB descriptor without; letters compare case-insensitively.
std::string ComparableSerial(std::string_view serial);
