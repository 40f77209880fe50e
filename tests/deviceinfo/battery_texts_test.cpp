// The battery health texts under the gauge for a table of entries as devices give them: what the
// device answered is shown in its unit, what it did not is "未读取", and the health figure follows
// Settings (nominal full-charge capacity over design capacity, whole percent, at most 100).
#include "deviceinfo/battery_health.h"
#include "deviceinfo/battery_history.h"

#include <climits>
#include <cstdint>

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
        // Capacities no battery can have (negative, or above 1,000,000 mAh) are not figures at all: no
        // arithmetic on them, and what rests on them reads 未读取.
        {"nominal capacity near the 64-bit limit", {true, 412, 3000, 92233720368547759, std::nullopt, std::nullopt, 2510, 4112, ""},
         {"电池健康度:未读取", "充电次数:412", "设计容量:3000mAh", "实际容量:未读取", "温度:25.1°C", "电压:4.11V"}},
        {"largest 64-bit capacities", {true, 1, INT64_MAX, INT64_MAX, INT64_MAX, std::nullopt, 0, 0, ""},
         {"电池健康度:未读取", "充电次数:1", "设计容量:未读取", "实际容量:未读取", "温度:0.0°C", "电压:0.00V"}},
        {"negative capacities", {true, 5, -3110, -2706, INT64_MIN, std::nullopt, 0, 0, ""},
         {"电池健康度:未读取", "充电次数:5", "设计容量:未读取", "实际容量:未读取", "温度:0.0°C", "电压:0.00V"}},
        {"an impossible nominal capacity leaves the raw maximum", {true, 5, 3110, 1000001, 2488, std::nullopt, 0, 0, ""},
         {"电池健康度:80%", "充电次数:5", "设计容量:3110mAh", "实际容量:2488mAh", "温度:0.0°C", "电压:0.00V"}},
        {"a design capacity above 1,000,000 mAh", {true, 5, 1000001, 2706, std::nullopt, std::nullopt, 0, 0, ""},
         {"电池健康度:未读取", "充电次数:5", "设计容量:未读取", "实际容量:2706mAh", "温度:0.0°C", "电压:0.00V"}},
        {"1,000,000 mAh is still a capacity", {true, 5, 1000000, 1000000, std::nullopt, std::nullopt, 0, 0, ""},
         {"电池健康度:100%", "充电次数:5", "设计容量:1000000mAh", "实际容量:1000000mAh", "温度:0.0°C", "电压:0.00V"}},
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

// What a read leaves in the history: the figures as shown, a capacity no battery can have (or a design
// capacity of 0) as missing, never a health computed from it.
TEST(BatteryTexts, HistoryRowsStoreImpossibleCapacitiesAsMissing)
{
    struct RowCase {
        const char *what;
        BatteryHealthRecord battery;
        std::optional<int> health;
        std::optional<int64_t> design;
        std::optional<int64_t> full;
    };
    const std::vector<RowCase> cases = {
        {"normal", {true, 412, 3110, 2706, 2745, 2388, 3050, 4112, ""}, 87, 3110, 2706},
        {"nominal capacity near the 64-bit limit", {true, 412, 3000, 92233720368547759, std::nullopt, std::nullopt, 0, 0, ""},
         std::nullopt, 3000, std::nullopt},
        {"zero design capacity", {true, 0, 0, 2650, 2650, std::nullopt, 0, 0, ""}, std::nullopt, std::nullopt, 2650},
        {"negative design capacity", {true, 0, -1, 2650, std::nullopt, std::nullopt, 0, 0, ""}, std::nullopt, std::nullopt,
         2650},
        {"above 1,000,000 mAh", {true, 0, 3000, 1000001, 1000002, std::nullopt, 0, 0, ""}, std::nullopt, 3000,
         std::nullopt},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.what);
        const BatteryHistoryRow row = BatteryHistoryRowOf(c.battery, "UDID", 1893456000, 87);
        EXPECT_EQ(row.udid, "UDID");
        EXPECT_EQ(row.time, 1893456000);
        EXPECT_EQ(row.chargePercent, 87);
        EXPECT_EQ(row.healthPercent, c.health);
        EXPECT_EQ(row.cycleCount, c.battery.cycleCount);
        EXPECT_EQ(row.designCapacity, c.design);
        EXPECT_EQ(row.fullChargeCapacity, c.full);
    }
}

} // namespace
