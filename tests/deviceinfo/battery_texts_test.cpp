// The battery health texts under the gauge for a table of entries as devices give them: what the
// device answered is shown in its unit, what it did not is "未读取", and the health figure follows
// Settings (nominal full-charge capacity over design capacity, whole percent, at most 100).
#include "deviceinfo/battery_health.h"

#include <gtest/gtest.h>

namespace {

struct TextsCase {
    const char *what;
    BatteryHealthRecord battery;
    std::vector<std::string> texts; // health, cycles, design, actual, temperature, voltage
};

std::vector<std::string> all(const BatteryHealthTexts &t)
{
    return {t.health, t.cycles, t.design, t.actual, t.temperature, t.voltage};
}

TEST(BatteryTexts, EachEntryGivesTheTextsSettingsWouldShow)
{
    const std::vector<TextsCase> cases = {
        {"normal", {true, 412, 3110, 2706, 2745, 2388, 3050, 4112, "F8Y"},
         {"电池健康度:87%", "充电次数:412", "设计容量:3110mAh", "实际容量:2706mAh", "温度:30.5°C", "电压:4.11V"}},
        {"only the raw maximum (older iOS)", {true, 9, 1821, std::nullopt, 1700, std::nullopt, 2999, 3870, ""},
         {"电池健康度:93%", "充电次数:9", "设计容量:1821mAh", "实际容量:1700mAh", "温度:30.0°C", "电压:3.87V"}},
        {"missing keys", {true, std::nullopt, 3110, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
         {"电池健康度:未读取", "充电次数:未读取", "设计容量:3110mAh", "实际容量:未读取", "温度:未读取", "电压:未读取"}},
        {"zero design capacity", {true, 0, 0, 2650, 2650, std::nullopt, -850, 3700, ""},
         {"电池健康度:未读取", "充电次数:0", "设计容量:未读取", "实际容量:2650mAh", "温度:-8.5°C", "电压:3.70V"}},
        {"new battery above its design", {true, 3, 3110, 3187, 3240, std::nullopt, 2510, 4350, ""},
         {"电池健康度:100%", "充电次数:3", "设计容量:3110mAh", "实际容量:3187mAh", "温度:25.1°C", "电压:4.35V"}},
        {"half a percent rounds up", {true, 700, 2000, 1791, std::nullopt, std::nullopt, 0, 0, ""},
         {"电池健康度:90%", "充电次数:700", "设计容量:2000mAh", "实际容量:1791mAh", "温度:0.0°C", "电压:0.00V"}},
        {"no entry at all", {},
         {"电池健康度:未读取", "充电次数:未读取", "设计容量:未读取", "实际容量:未读取", "温度:未读取", "电压:未读取"}},
    };
    for (const TextsCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(all(ComputeBatteryHealthTexts(c.battery)), c.texts);
    }
}

TEST(BatteryTexts, HealthNeedsBothCapacitiesAndAPositiveDesign)
{
    BatteryHealthRecord battery;
    battery.designCapacity = 3110;
    EXPECT_EQ(BatteryHealthPercent(battery), std::nullopt);
    battery.rawMaxCapacity = 2500;
    EXPECT_EQ(BatteryHealthPercent(battery), 80);
    battery.nominalCapacity = 2800; // preferred over the raw estimate
    EXPECT_EQ(BatteryHealthPercent(battery), 90);
    battery.designCapacity = -1;
    EXPECT_EQ(BatteryHealthPercent(battery), std::nullopt);
}

} // namespace
