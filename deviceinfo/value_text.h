// The two text conversions of device values: UTF-16LE bytes to GBK text, and bytes to hexadecimal.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

// UTF-16LE bytes of a device text to the program's text: the code page 936 bytes for every character
// GBK has, GB18030's four-byte form for every other one (a name in Hangul or with an emoji keeps all
// its characters on screen and in the connection record). Conversion ends at the first zero code unit;
// an odd trailing byte is read with one zero byte as a last code unit. Unpaired surrogates become '?'.
// Empty input, or a first code unit of zero, gives "".
std::string Utf16ToGbk(std::string_view utf16leBytes);

// Upper-case hexadecimal of the bytes, two digits each, no separators: {00 AB 7F} -> "00AB7F".
std::string HexText(std::string_view bytes);
