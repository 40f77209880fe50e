// Internal to the widget layer: the painting of a line chart, shared by the chart box, the PNG
// rendering and the PDF report.
#pragma once

#include "platform/ui/line_chart.h"

class QPainter;
class QRectF;

namespace platform::ui {

// Paints `chart` into `area` with `painter` (its font decides the text size).
void paintLineChart(QPainter &painter, const QRectF &area, const ChartData &chart);

} // namespace platform::ui
