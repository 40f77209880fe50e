// System clock through localtime_r.
#include "platform/datetime/clock.h"

#include <ctime>

namespace platform::datetime {
namespace {
std::function<LocalTime()> gTestClock;
} // namespace

LocalTime now()
{
    if (gTestClock)
        return gTestClock();
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
}

int64_t unixTimeNow()
{
    if (!gTestClock)
        return static_cast<int64_t>(std::time(nullptr));
    const LocalTime local = gTestClock();
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

void setTestClock(std::function<LocalTime()> clock) { gTestClock = std::move(clock); }

} // namespace platform::datetime
