// A line chart over time: one or two series of (time, value) points, the first against the left
// value axis, the second against the right one, dates along the bottom. Drawn with QPainter into a
// chart box on a window, into a PNG picture, or onto a PDF page (pdf_report.h).
#pragma once

#include "platform/ui/control.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::ui {

struct ChartPoint {
    int64_t time = 0; // seconds since 1970-01-01 UTC; shown as a local date
    double value = 0;
};

struct ChartSeries {
    std::string name;       // GBK, shown in the legend and as the axis title
    uint32_t colour = 0;    // Windows colour value 0x00BBGGRR
    std::vector<ChartPoint> points; // in time order
};

struct ChartData {
    std::string title;       // GBK, drawn above the plot; may be empty
    std::string emptyText;   // GBK, drawn in the middle when no series has a point
    ChartSeries left;        // against the left axis
    ChartSeries right;       // against the right axis; no points: no right axis
};

// A control that shows a chart; empty until setChart.
class ChartBox : public Control {
public:
    ChartBox(Control &parent, std::string_view name, Rect rect);
    void setChart(const ChartData &chart);
    const ChartData &chart() const { return chart_; }

private:
    ChartData chart_;
};

// The chart drawn at width x height pixels on a white background, as PNG file bytes (empty when the
// picture could not be made). Any thread that may use QImage (every thread, with a Qt application).
std::vector<uint8_t> renderChartPng(const ChartData &chart, int width, int height);

} // namespace platform::ui
