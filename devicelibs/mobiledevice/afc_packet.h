// The AFC wire format, as pure functions: building request packets and reading the pieces of a
// reply (header, status, name lists, key/value lists). Everything a device sends passes through
// readAfcHeader and the readers below before the library trusts it; they take any bytes and never
// read outside them (tests/fuzz/afc_reply_fuzz.cpp runs them on arbitrary input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace amd::afc {

inline constexpr size_t kHeaderSize = 40;
inline constexpr char kMagic[8] = {'C', 'F', 'A', '6', 'L', 'P', 'A', 'A'};

// Operation numbers (requests and replies).
enum Operation : uint64_t {
    Status = 0x01,
    Data = 0x02,
    ReadDir = 0x03,
    RemovePath = 0x08,
    MakeDir = 0x09,
    GetFileInfo = 0x0A,
    GetDeviceInfo = 0x0B,
    FileOpen = 0x0D,
    FileOpenResult = 0x0E,
    FileRead = 0x0F,
    FileWrite = 0x10,
    FileSeek = 0x11,
    FileTell = 0x12,
    FileTellResult = 0x13,
    FileClose = 0x14,
    FileSetSize = 0x15,
    RenamePath = 0x18,
    FileLock = 0x1B,
    MakeLink = 0x1C,
    RemovePathAndContents = 0x22,
};

struct Header {
    uint64_t entireLength = 0;
    uint64_t thisLength = 0;
    uint64_t packetNum = 0;
    uint64_t operation = 0;
};

// The largest reply the library accepts in one packet: a read asks for at most kMaxReadBlock
// bytes, and no listing or info answer comes near it.
inline constexpr uint64_t kMaxReadBlock = 8u * 1024 * 1024;
inline constexpr uint64_t kMaxReplyLength = kMaxReadBlock + 4096;

// A complete request packet: header, arguments (the part counted in this_length), then payload.
std::string buildPacket(uint64_t packetNum, uint64_t operation, std::string_view arguments,
                        std::string_view payload = {});
// Little-endian u64 as bytes, for arguments.
std::string u64Bytes(uint64_t value);

// Reads the 40 header bytes. Nothing when the magic is wrong, this_length is below 40, the entire
// length is below this_length or above maxLength.
std::optional<Header> readHeader(const void *bytes, size_t size, uint64_t maxLength = kMaxReplyLength);

// The u64 at the start of bytes (a STATUS code, a file handle, a position); nothing when shorter.
std::optional<uint64_t> readU64(std::string_view bytes);

// NUL-terminated names one after another ("a\0b\0"); a last name without its NUL counts too.
// Empty names are kept out, and so are "." and ".." when skipDots.
std::vector<std::string> readNames(std::string_view bytes, bool skipDots);

// Key and value names alternating; a key without a value is dropped. Later keys win.
std::map<std::string, std::string> readPairs(std::string_view bytes);

// A decimal u64 ("1234"); nothing for anything else (empty, sign, letters, overflow).
std::optional<uint64_t> readDecimal(std::string_view text);

} // namespace amd::afc
