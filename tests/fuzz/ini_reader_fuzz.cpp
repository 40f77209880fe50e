// libFuzzer target: the INI reader and writer on any file text. The input is "section\nkey\nfile":
// the first two lines name what to look for. Reading must never crash; a write that the writer
// accepts must be found again by the reader with the value written, in the section written.
#include "platform/ini/ini_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

std::string_view takeLine(std::string_view &rest)
{
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

// The name checks of the writer (ini_file.cpp), which only accepts names it can find again.
bool writable(std::string_view section, std::string_view key)
{
    return !section.empty() && !key.empty() && section.find_first_of("\r\n]") == std::string_view::npos &&
           key.find_first_of("\r\n=") == std::string_view::npos && key.front() != ';' && key.front() != '[' &&
           !platform::ini::detail::endsInLoneLeadByte(section) && section == platform::ini::detail::trimBlanks(section) &&
           key == platform::ini::detail::trimBlanks(key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    const std::string_view section = takeLine(rest);
    const std::string_view key = takeLine(rest);
    const std::string_view file = rest;
    (void)platform::ini::detail::findValue(file, section, key);
    if (!writable(section, key))
        return 0;
    const std::string written = platform::ini::detail::withValue(file, section, key, "fuzz");
    const auto found = platform::ini::detail::findValue(written, section, key);
    if (!found || *found != "fuzz")
        std::abort(); // written, but not found again
    if (platform::ini::detail::withValue(written, section, key, "fuzz") != written)
        std::abort(); // a second write of the same value changed the file: a duplicate
    return 0;
}
