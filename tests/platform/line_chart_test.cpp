// The battery chart as pictures (kept in the screenshots folder to look at): at the size of the chart
// box on the battery page the title and the legend keep apart, and two series whose values coincide
// (a flat health line on the cycle-count line) both stay visible.
#include "platform/ui/line_chart.h"
#include "test_support.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace ui = platform::ui;

ui::ChartData batteryChart(double health, double cycles, int days)
{
    ui::ChartData chart;
    chart.title = "电池健康度与充电次数";
    chart.left.name = "健康度(%)";
    chart.left.colour = ui::rgb(0, 136, 255);
    chart.right.name = "充电次数";
    chart.right.colour = ui::rgb(230, 120, 20);
    for (int i = 0; i < days; ++i) {
        chart.left.points.push_back({1893456000 + i * 5 * 86400, health});
        chart.right.points.push_back({1893456000 + i * 5 * 86400, cycles});
    }
    return chart;
}

QImage render(const ui::ChartData &chart, int width, int height, const std::string &name)
{
    const std::vector<uint8_t> png = ui::renderChartPng(chart, width, height);
    std::filesystem::create_directories(testsupport::screenshotFolder());
    std::ofstream(testsupport::screenshotFolder() + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char *>(png.data()), static_cast<std::streamsize>(png.size()));
    return QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
}

bool near(QRgb pixel, uint32_t colour)
{
    const QColor c(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    return std::abs(qRed(pixel) - c.red()) + std::abs(qGreen(pixel) - c.green()) + std::abs(qBlue(pixel) - c.blue()) < 60;
}

bool blankRow(const QImage &image, int y)
{
    for (int x = 0; x < image.width(); ++x)
        if (qGray(image.pixel(x, y)) < 235)
            return false;
    return true;
}

TEST(LineChart, TitleAndLegendNeverOverlap)
{
    // The chart box of the battery page, a wider picture, and the report's proportions.
    const struct {
        int width, height;
        const char *name;
    } sizes[] = {{232, 172, "chart-box.png"}, {480, 260, "chart-wide.png"}, {700, 315, "chart-report.png"}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(size.name);
        const ui::ChartData chart = batteryChart(87, 412, 4);
        const QImage image = render(chart, size.width, size.height, size.name);
        ASSERT_FALSE(image.isNull());
        // The title is the first band of ink from the top; a blank row must end it before the legend,
        // whose colour marks carry the series' colours.
        int y = 0;
        while (y < image.height() && blankRow(image, y))
            ++y;
        const int titleTop = y;
        while (y < image.height() && !blankRow(image, y))
            ++y;
        const int titleEnd = y;
        ASSERT_LT(titleTop, titleEnd);
        int legendTop = -1;
        for (int row = 0; row < image.height() / 2 && legendTop < 0; ++row)
            for (int x = 0; x < image.width() / 2; ++x)
                if (near(image.pixel(x, row), chart.left.colour)) {
                    legendTop = row;
                    break;
                }
        ASSERT_GE(legendTop, 0) << "no legend mark";
        EXPECT_GE(legendTop, titleEnd) << "the title's ink runs from row " << titleTop << " to " << titleEnd
                                       << " and the legend's mark starts at row " << legendTop;
    }
}

TEST(LineChart, CoincidingLinesStayVisible)
{
    // Health flat at 100 % and a cycle count flat too: both lines run along the middle of the plot.
    const ui::ChartData chart = batteryChart(100, 5, 6);
    const QImage image = render(chart, 480, 260, "chart-coinciding.png");
    ASSERT_FALSE(image.isNull());
    int left = 0, right = 0;
    // The plot's inside only: no legend, no axis labels.
    for (int y = image.height() * 2 / 5; y < image.height() * 9 / 10; ++y)
        for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
            left += near(image.pixel(x, y), chart.left.colour);
            right += near(image.pixel(x, y), chart.right.colour);
        }
    EXPECT_GT(left, image.width() / 4) << "the health line is hidden";
    EXPECT_GT(right, image.width() / 4) << "the cycle-count line is hidden";
}

} // namespace
