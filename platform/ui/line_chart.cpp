// The line chart: axes with rounded steps, local dates along the bottom, one value axis per series.
#include "platform/ui/line_chart.h"

#include "platform/ui/line_chart_painter.h"
#include "platform/ui/qt_bridge.h"

#include <QBuffer>
#include <QDateTime>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform::ui {

namespace {

struct Range {
    double low = 0;
    double high = 1;
    double step = 1;
};

// The lowest and the highest value of `series` (which has points), moved one apart each way when they
// are the same, so that a range can be drawn around them.
std::pair<double, double> valueSpan(const ChartSeries &series)
{
    double low = series.points.front().value, high = low;
    for (const ChartPoint &p : series.points) {
        low = std::min(low, p.value);
        high = std::max(high, p.value);
    }
    if (high - low < 1e-9) {
        low -= 1;
        high += 1;
    }
    return {low, high};
}

// A range that holds every value of `series`, widened to round steps (1, 2 or 5 times a power of ten,
// at least 1), about four steps from low to high.
Range rangeOf(const ChartSeries &series)
{
    const auto [low, high] = valueSpan(series);
    const double rough = (high - low) / 4;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (rough <= factor * power) {
            step = factor * power;
            break;
        }
    // The program charts counts and whole percentages: no step below one.
    step = std::max(step, 1.0);
    return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

// The range of `series` stretched over exactly `steps` round steps, so its labels can share the grid
// lines of the other axis.
Range rangeWithSteps(const ChartSeries &series, int steps)
{
    const auto [low, high] = valueSpan(series);
    double power = std::pow(10.0, std::floor(std::log10((high - low) / steps)));
    for (;;) {
        for (double factor : {1.0, 2.0, 5.0}) {
            const double step = std::max(factor * power, 1.0);
            const double start = std::floor(low / step) * step;
            if (start + step * steps >= high)
                return {start, start + step * steps, step};
        }
        power *= 10;
    }
}

// How many steps `range` has from low to high (at least one).
int stepsOf(const Range &range)
{
    return std::max(1, static_cast<int>(std::lround((range.high - range.low) / range.step)));
}

QString numberText(double value, double step)
{
    return step >= 1 ? QString::number(std::llround(value)) : QString::number(value, 'f', 1);
}

// How a series is drawn. The first (left axis) series is drawn first, wide and solid; the second on
// top of it, narrow and dashed: where their values coincide (a flat health line on a flat cycle count)
// the first still shows on both sides of the second and through its gaps. `unit` scales lines and
// dots with the text size (a PDF page has more pixels per point than a screen).
QPen seriesPen(const ChartSeries &series, bool first, qreal unit)
{
    QPen pen(toQColor(series.colour), (first ? 4 : 1.6) * unit);
    pen.setStyle(first ? Qt::SolidLine : Qt::DashLine);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

void drawSeries(QPainter &painter, const QRectF &plot, const ChartSeries &series, const Range &range,
                int64_t firstTime, int64_t lastTime, qreal unit, bool first)
{
    const double span = std::max<int64_t>(1, lastTime - firstTime);
    auto place = [&](const ChartPoint &p) {
        const double x = lastTime == firstTime ? plot.center().x() : plot.left() + (p.time - firstTime) / span * plot.width();
        const double y = plot.bottom() - (p.value - range.low) / (range.high - range.low) * plot.height();
        return QPointF(x, y);
    };
    const QColor colour = toQColor(series.colour);
    QPainterPath path;
    for (size_t i = 0; i < series.points.size(); ++i) {
        const QPointF at = place(series.points[i]);
        if (i == 0)
            path.moveTo(at);
        else
            path.lineTo(at);
    }
    painter.setPen(seriesPen(series, first, unit));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    const qreal radius = (first ? 4 : 2.2) * unit;
    for (const ChartPoint &p : series.points)
        painter.drawEllipse(place(p), radius, radius);
}

} // namespace

void paintLineChart(QPainter &painter, const QRectF &area, const ChartData &chart)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF metrics(painter.font(), painter.device());
    const double line = metrics.height();
    const bool hasLeft = !chart.left.points.empty();
    const bool hasRight = !chart.right.points.empty();

    double top = area.top() + 2;
    painter.setPen(Qt::black);
    // Texts take the height their layout gives them, not the height of the painter's font: Chinese
    // comes from the CJK fallback font, whose lines are taller, and a title set one font line above
    // the legend ran into it.
    if (!chart.title.empty()) {
        const QString title = toQString(chart.title);
        const QRectF box = painter.boundingRect(QRectF(area.left(), top, area.width(), area.bottom() - top),
                                                Qt::AlignHCenter | Qt::AlignTop, title);
        painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, title);
        top = box.bottom() + line / 6;
    }
    if (!hasLeft && !hasRight) {
        painter.setPen(Qt::gray);
        painter.drawText(QRectF(area.left(), top, area.width(), area.bottom() - top), Qt::AlignCenter,
                         toQString(chart.emptyText));
        painter.restore();
        return;
    }

    // Legend: a sample of the series' line and its name, one after the other.
    double legendHeight = line;
    for (const ChartSeries *series : {&chart.left, &chart.right})
        if (!series->points.empty())
            legendHeight = std::max(legendHeight, painter.boundingRect(QRectF(area.left(), top, area.width(), line),
                                                                       Qt::AlignLeft | Qt::AlignTop,
                                                                       toQString(series->name))
                                                      .height());
    double x = area.left() + 4;
    for (const ChartSeries *series : {&chart.left, &chart.right}) {
        if (series->points.empty())
            continue;
        painter.setPen(seriesPen(*series, series == &chart.left, line / 15));
        painter.drawLine(QPointF(x, top + legendHeight / 2), QPointF(x + 14, top + legendHeight / 2));
        x += 18;
        painter.setPen(Qt::black);
        const QString name = toQString(series->name);
        const QRectF box = painter.boundingRect(QRectF(x, top, area.right() - x, legendHeight),
                                                Qt::AlignLeft | Qt::AlignVCenter, name);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, name);
        x += box.width() + 12;
    }
    top += legendHeight + 4;

    const Range leftRange = hasLeft ? rangeOf(chart.left) : Range{};
    const Range rightRange =
        !hasRight ? Range{} : hasLeft ? rangeWithSteps(chart.right, stepsOf(leftRange)) : rangeOf(chart.right);
    auto widest = [&](const Range &r) {
        return std::max(metrics.horizontalAdvance(numberText(r.low, r.step)),
                        metrics.horizontalAdvance(numberText(r.high, r.step)));
    };
    const double leftMargin = (hasLeft ? widest(leftRange) : 0) + 8;
    const double rightMargin = (hasRight ? widest(rightRange) : 0) + 8;
    const QRectF plot(area.left() + leftMargin, top + line / 2, area.width() - leftMargin - rightMargin,
                      area.bottom() - top - line / 2 - line * 1.4);

    // Grid lines and value labels at the left axis's steps (the right axis labels the same lines).
    const Range &gridRange = hasLeft ? leftRange : rightRange;
    const int gridSteps = stepsOf(gridRange);
    for (int i = 0; i <= gridSteps; ++i) {
        const double y = plot.bottom() - plot.height() * i / gridSteps;
        painter.setPen(QPen(QColor(220, 220, 220), 1));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        if (hasLeft) {
            painter.setPen(toQColor(chart.left.colour));
            const double v = gridRange.low + (gridRange.high - gridRange.low) * i / gridSteps;
            painter.drawText(QRectF(area.left(), y - line / 2, leftMargin - 4, line), Qt::AlignRight | Qt::AlignVCenter,
                             numberText(v, gridRange.step));
        }
        if (hasRight) {
            painter.setPen(toQColor(chart.right.colour));
            const double v = rightRange.low + (rightRange.high - rightRange.low) * i / gridSteps;
            painter.drawText(QRectF(plot.right() + 4, y - line / 2, rightMargin - 4, line),
                             Qt::AlignLeft | Qt::AlignVCenter, numberText(v, rightRange.step));
        }
    }
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
    if (hasRight)
        painter.drawLine(plot.bottomRight(), plot.topRight());

    // Dates: the first and the last point's day, and one in the middle when there is room.
    int64_t firstTime = INT64_MAX, lastTime = INT64_MIN;
    for (const ChartSeries *series : {&chart.left, &chart.right})
        for (const ChartPoint &p : series->points) {
            firstTime = std::min(firstTime, p.time);
            lastTime = std::max(lastTime, p.time);
        }
    auto dateText = [](int64_t time) {
        return QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd"));
    };
    painter.setPen(Qt::black);
    const double dateY = plot.bottom() + 2;
    const QString first = dateText(firstTime);
    if (lastTime == firstTime) {
        painter.drawText(QRectF(plot.left(), dateY, plot.width(), line), Qt::AlignHCenter | Qt::AlignTop, first);
    } else {
        painter.drawText(QRectF(plot.left(), dateY, plot.width(), line), Qt::AlignLeft | Qt::AlignTop, first);
        painter.drawText(QRectF(plot.left(), dateY, plot.width(), line), Qt::AlignRight | Qt::AlignTop,
                         dateText(lastTime));
        const QString middle = dateText(firstTime + (lastTime - firstTime) / 2);
        if (plot.width() > 3.6 * metrics.horizontalAdvance(first) && middle != first)
            painter.drawText(QRectF(plot.left(), dateY, plot.width(), line), Qt::AlignHCenter | Qt::AlignTop, middle);
    }

    if (hasLeft)
        drawSeries(painter, plot, chart.left, leftRange, firstTime, lastTime, line / 15, true);
    if (hasRight)
        drawSeries(painter, plot, chart.right, rightRange, firstTime, lastTime, line / 15, !hasLeft);
    painter.restore();
}

class ChartSurface : public QWidget {
public:
    explicit ChartSurface(ChartBox *owner) : owner_(owner) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.setPen(QColor(200, 200, 200));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        paintLineChart(painter, QRectF(rect()).adjusted(3, 2, -3, -2), owner_->chart());
    }

private:
    ChartBox *owner_;
};

ChartBox::ChartBox(Control &parent, std::string_view name, Rect rect)
{
    attach(new ChartSurface(this), &parent, name, rect);
}

void ChartBox::setChart(const ChartData &chart)
{
    chart_ = chart;
    widget_->update();
}

std::vector<uint8_t> renderChartPng(const ChartData &chart, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        paintLineChart(painter, QRectF(4, 2, width - 8, height - 4), chart);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return {bytes.begin(), bytes.end()};
}

} // namespace platform::ui
