// The PDF report: QPdfWriter makes the file and QPainter lays it out line by line (label column, value
// column wrapped to its width), so every text is one plain run that PDF readers and text extractors
// read back as written; the chart is painted straight onto the page as vectors, so it stays sharp
// when printed.
#include "platform/ui/pdf_report.h"

#include "platform/shell/complete_file.h"
#include "platform/ui/line_chart_painter.h"
#include "platform/ui/qt_bridge.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace platform::ui {

namespace {

// Draws page content from the top down, starting a new page when the next piece does not fit. Text is
// measured with the writer's own resolution, which is what it is drawn at.
class PageFlow {
public:
    PageFlow(QPdfWriter &writer, QPainter &painter) : writer_(writer), painter_(painter)
    {
        const QRect viewport = painter.viewport();
        width_ = viewport.width();
        height_ = viewport.height();
    }
    qreal width() const { return width_; }

    // Room for `height` more, on this page or a new one; returns the top to draw at.
    qreal take(qreal height)
    {
        if (top_ > 0 && top_ + height > height_) {
            writer_.newPage();
            top_ = 0;
        }
        const qreal at = top_;
        top_ += height;
        return at;
    }

    void text(const QString &text, const QFont &font, qreal spaceAbove)
    {
        painter_.setFont(font);
        const QFontMetricsF metrics(font, &writer_);
        const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width_, 1e6), Qt::TextWordWrap, text);
        const qreal top = take(spaceAbove + bounds.height()) + spaceAbove;
        painter_.drawText(QRectF(0, top, width_, bounds.height()), Qt::TextWordWrap, text);
    }

    // A label and its value side by side; the value wraps within its column.
    void line(const QString &label, const QString &value, const QFont &labelFont, const QFont &valueFont)
    {
        const qreal labelWidth = width_ * 0.3;
        const qreal valueWidth = width_ - labelWidth;
        const QRectF valueBounds = QFontMetricsF(valueFont, &writer_).boundingRect(QRectF(0, 0, valueWidth, 1e6),
                                                                         Qt::TextWordWrap, value);
        const qreal rowHeight = std::max(valueBounds.height(), QFontMetricsF(labelFont, &writer_).height()) * 1.35;
        const qreal top = take(rowHeight);
        painter_.setFont(labelFont);
        painter_.drawText(QRectF(0, top, labelWidth, rowHeight), Qt::AlignLeft | Qt::AlignVCenter, label);
        painter_.setFont(valueFont);
        painter_.drawText(QRectF(labelWidth, top, valueWidth, rowHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                          value);
    }

private:
    QPdfWriter &writer_;
    QPainter &painter_;
    qreal width_ = 0;
    qreal height_ = 0;
    qreal top_ = 0;
};

} // namespace

bool writePdfReport(std::string_view path, const PdfReport &report, std::string &error)
{
    // Made in memory and written to the file in one checked step: QPdfWriter itself ignores a write
    // that the file system refuses, and a report must never be announced and opened half written.
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter);
    writer.setResolution(144);
    writer.setTitle(toQString(report.title));
    writer.setCreator(QStringLiteral("KelmTools"));
    QPainter painter;
    if (!painter.begin(&writer)) {
        error = "cannot write " + std::string(path);
        return false;
    }
    // Latin letters and digits from DejaVu Sans, Chinese from Noto Sans CJK: set in the CJK font, the
    // digits of a Latin run come out as glyph variants without a character behind them, so copying
    // or searching the PDF's text would lose them.
    auto font = [](qreal points, bool bold) {
        QFont f;
        f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")});
        f.setPointSizeF(points);
        f.setBold(bold);
        return f;
    };
    const QFont titleFont = font(18, true), subtitleFont = font(9, false), headingFont = font(13, true),
                labelFont = font(10.5, true), valueFont = font(10.5, false), chartFont = font(8.5, false);

    PageFlow flow(writer, painter);
    flow.text(toQString(report.title), titleFont, 0);
    flow.text(toQString(report.subtitle), subtitleFont, 4);
    for (const ReportSection &section : report.sections) {
        flow.text(toQString(section.heading), headingFont, 18);
        flow.take(4);
        for (const ReportLine &line : section.lines)
            flow.line(toQString(line.label), toQString(line.value), labelFont, valueFont);
        if (section.withChart) {
            const qreal chartHeight = flow.width() * 0.45;
            const qreal top = flow.take(chartHeight + 12) + 12;
            painter.setFont(chartFont);
            paintLineChart(painter, QRectF(0, top, flow.width(), chartHeight), report.chart);
        }
    }
    if (!painter.end() || pdf.isEmpty()) {
        error = "cannot finish " + std::string(path);
        return false;
    }
    std::string why;
    if (!platform::shell::writeCompleteFile(path, std::string_view(pdf.constData(), static_cast<size_t>(pdf.size())),
                                            why)) {
        error = std::string(path) + ": " + why;
        return false;
    }
    return true;
}

} // namespace platform::ui
