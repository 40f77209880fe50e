// The PDF report: QTextDocument lays out the text (and wraps long values), QPdfWriter makes the file;
// the chart is painted straight onto the page as vectors, so it stays sharp when printed.
#include "platform/ui/pdf_report.h"

#include "platform/text/text.h"
#include "platform/ui/line_chart_painter.h"
#include "platform/ui/qt_bridge.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace platform::ui {

namespace {

// One block of text at the current position of the cursor.
void addText(QTextCursor &cursor, const QString &text, qreal pointSize, bool bold)
{
    QTextCharFormat format;
    format.setFontPointSize(pointSize);
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    QTextBlockFormat block;
    block.setTopMargin(bold ? 10 : 2);
    cursor.insertBlock(block, format);
    cursor.insertText(text, format);
}

// Lays out one part of the report and paints it at `top` of the current page (a new page when it
// does not fit); returns the height it took.
qreal paintDocument(QPainter &painter, QPdfWriter &writer, QTextDocument &document, qreal &top, qreal pageHeight)
{
    const qreal height = document.size().height();
    if (top > 0 && top + height > pageHeight) {
        writer.newPage();
        top = 0;
    }
    painter.save();
    painter.translate(0, top);
    document.drawContents(&painter);
    painter.restore();
    top += height;
    return height;
}

} // namespace

bool writePdfReport(std::string_view path, const PdfReport &report, std::string &error)
{
    const QString fileName = QString::fromStdString(text::gbkToUtf8(path));
    QPdfWriter writer(fileName);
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
    const QRect page = painter.viewport();
    const qreal width = page.width();
    const qreal pageHeight = page.height();
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPointSizeF(11);

    auto newDocument = [&](QTextDocument &document) {
        document.setDefaultFont(font);
        document.setPageSize(QSizeF(width, 1e6));
        document.documentLayout()->setPaintDevice(&writer);
        document.setTextWidth(width);
    };

    qreal top = 0;
    {
        QTextDocument head;
        newDocument(head);
        QTextCursor cursor(&head);
        QTextCharFormat titleFormat;
        titleFormat.setFontPointSize(18);
        titleFormat.setFontWeight(QFont::Bold);
        cursor.insertText(toQString(report.title), titleFormat);
        addText(cursor, toQString(report.subtitle), 10, false);
        paintDocument(painter, writer, head, top, pageHeight);
    }
    for (const ReportSection &section : report.sections) {
        QTextDocument part;
        newDocument(part);
        QTextCursor cursor(&part);
        QTextCharFormat headingFormat;
        headingFormat.setFontPointSize(14);
        headingFormat.setFontWeight(QFont::Bold);
        QTextBlockFormat headingBlock;
        headingBlock.setTopMargin(14);
        cursor.setBlockFormat(headingBlock);
        cursor.insertText(toQString(section.heading), headingFormat);
        if (!section.lines.empty()) {
            QTextTableFormat tableFormat;
            tableFormat.setBorder(0);
            tableFormat.setCellPadding(3);
            tableFormat.setColumnWidthConstraints(
                {QTextLength(QTextLength::PercentageLength, 30), QTextLength(QTextLength::PercentageLength, 70)});
            tableFormat.setWidth(QTextLength(QTextLength::PercentageLength, 100));
            QTextTable *table = cursor.insertTable(static_cast<int>(section.lines.size()), 2, tableFormat);
            QTextCharFormat labelFormat;
            labelFormat.setFontWeight(QFont::Bold);
            QTextCharFormat valueFormat;
            for (int row = 0; row < static_cast<int>(section.lines.size()); ++row) {
                table->cellAt(row, 0).firstCursorPosition().insertText(toQString(section.lines[row].label), labelFormat);
                table->cellAt(row, 1).firstCursorPosition().insertText(toQString(section.lines[row].value), valueFormat);
            }
        }
        paintDocument(painter, writer, part, top, pageHeight);
        if (section.withChart) {
            const qreal chartHeight = width * 0.5;
            if (top + chartHeight > pageHeight) {
                writer.newPage();
                top = 0;
            }
            painter.save();
            QFont chartFont = font;
            chartFont.setPointSizeF(9);
            painter.setFont(chartFont);
            paintLineChart(painter, QRectF(0, top + 8, width, chartHeight - 8), report.chart);
            painter.restore();
            top += chartHeight;
        }
    }
    if (!painter.end()) {
        error = "cannot finish " + std::string(path);
        return false;
    }
    if (!QFile::exists(fileName)) {
        error = "cannot write " + std::string(path);
        return false;
    }
    return true;
}

} // namespace platform::ui
