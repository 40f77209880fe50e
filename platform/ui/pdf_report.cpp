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
#include <QRegularExpression>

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

// The character a text extractor should read for a glyph that Qt's text map gives as `code`: a
// Kangxi or CJK radical is folded to the ideograph it stands for. Qt maps each glyph back to the lowest
// character code the font draws with it, and CJK fonts (Noto Sans CJK among them) draw the radicals
// U+2E80-U+2FDF with the very glyph of their ideographs, so 手 生 月 日 色 金 read back as ⼿ ⽣ ⽉ ⽇ ⾊ ⾦
// and searching the report for 颜色 or 生成时间 fails. The report holds no radical of its own.
ushort searchableCode(ushort code)
{
    if (code < 0x2E80 || code > 0x2FDF)
        return code;
    const QString folded = QString(QChar(code)).normalized(QString::NormalizationForm_KC);
    if (folded.size() != 1)
        return code;
    const ushort ideograph = folded.at(0).unicode();
    return (ideograph >= 0x3400 && ideograph <= 0x4DBF) || (ideograph >= 0x4E00 && ideograph <= 0x9FFF) ? ideograph
                                                                                                       : code;
}

QByteArray hex4(uint value) { return QByteArray::number(value, 16).toUpper().rightJustified(4, '0'); }

// One text map (a ToUnicode CMap as Qt writes it: bfrange lines "<first> <last> <code>" and
// "<first> <last> [<code> ...]" of four-digit codes) with every code folded by searchableCode. A
// range "<first> <last> <code>" that covers a folded code becomes a list. Empty when nothing changes.
QByteArray searchableTextMap(const QByteArray &map)
{
    static const QRegularExpression range(QStringLiteral("^<([0-9A-Fa-f]{4})> <([0-9A-Fa-f]{4})> (.*)$"));
    static const QRegularExpression code(QStringLiteral("<([0-9A-Fa-f]{4})>"));
    bool changed = false;
    QByteArrayList lines = map.split('\n');
    for (QByteArray &line : lines) {
        const QRegularExpressionMatch m = range.match(QString::fromLatin1(line));
        if (!m.hasMatch())
            continue;
        const uint first = m.captured(1).toUInt(nullptr, 16);
        const uint last = m.captured(2).toUInt(nullptr, 16);
        const QString rest = m.captured(3).trimmed();
        QList<uint> codes;
        if (rest.startsWith(QLatin1Char('['))) {
            for (auto it = code.globalMatch(rest); it.hasNext();)
                codes.append(it.next().captured(1).toUInt(nullptr, 16));
        } else {
            const QRegularExpressionMatch start = code.match(rest);
            if (!start.hasMatch() || last < first)
                continue;
            for (uint i = 0; i <= last - first; ++i)
                codes.append(start.captured(1).toUInt(nullptr, 16) + i);
        }
        bool folded = false;
        for (uint &c : codes) {
            const ushort searchable = searchableCode(static_cast<ushort>(c));
            folded = folded || searchable != c;
            c = searchable;
        }
        if (!folded)
            continue;
        changed = true;
        QByteArray list = '<' + hex4(first) + "> <" + hex4(last) + "> [";
        for (uint c : codes)
            list += '<' + hex4(c) + "> ";
        line = list + ']';
    }
    return changed ? lines.join('\n') : QByteArray();
}

// `pdf` as QPdfWriter made it, with each font's text map made searchable (searchableTextMap). The new
// maps are appended as an incremental update (new versions of those objects, a cross-reference
// section for them and a trailer pointing back to the original one), which every PDF reader follows,
// so the bytes Qt wrote stay as they are. Unchanged when no map needs it or the file is not laid out
// as expected.
QByteArray withSearchableText(const QByteArray &pdf)
{
    static const QRegularExpression toUnicode(QStringLiteral("/ToUnicode (\\d+) 0 R"));
    static const QRegularExpression lastXref(QStringLiteral("startxref\\s+(\\d+)\\s+%%EOF\\s*$"));
    const QString latin = QString::fromLatin1(pdf);
    const QRegularExpressionMatch xref = lastXref.match(latin);
    const qsizetype trailerAt = pdf.lastIndexOf("trailer");
    if (!xref.hasMatch() || trailerAt < 0)
        return pdf;
    const qsizetype dictionaryStart = pdf.indexOf("<<", trailerAt);
    const qsizetype dictionaryEnd = pdf.indexOf(">>", dictionaryStart);
    if (dictionaryStart < 0 || dictionaryEnd < 0)
        return pdf;
    const QByteArray trailer = pdf.mid(dictionaryStart + 2, dictionaryEnd - dictionaryStart - 2).trimmed();

    QByteArray update;
    QList<QPair<int, qsizetype>> offsets; // object number, offset in the updated file
    for (auto it = toUnicode.globalMatch(latin); it.hasNext();) {
        const int object = it.next().captured(1).toInt();
        const QByteArray head = QByteArray::number(object) + " 0 obj\n";
        qsizetype at = pdf.startsWith(head) ? 0 : pdf.indexOf('\n' + head);
        if (at < 0)
            continue;
        at += at == 0 ? head.size() : head.size() + 1;
        static const QRegularExpression streamHead(QStringLiteral("^<< /Length (\\d+) >>\\nstream\\n"));
        const QRegularExpressionMatch m = streamHead.match(QString::fromLatin1(pdf.mid(at, 64)));
        if (!m.hasMatch())
            continue; // compressed or otherwise laid out: left as it is
        const qsizetype length = m.captured(1).toLongLong();
        const QByteArray map = searchableTextMap(pdf.mid(at + m.capturedLength(), length));
        if (map.isEmpty())
            continue;
        offsets.append({object, pdf.size() + update.size()});
        update += head + "<< /Length " + QByteArray::number(map.size()) + " >>\nstream\n" + map +
                  "\nendstream\nendobj\n";
    }
    if (offsets.isEmpty())
        return pdf;
    const qsizetype xrefAt = pdf.size() + update.size();
    update += "xref\n";
    for (const auto &[object, offset] : offsets)
        update += QByteArray::number(object) + " 1\n" + QByteArray::number(offset).rightJustified(10, '0') +
                  " 00000 n \n";
    update += "trailer\n<<\n" + trailer + "\n/Prev " + xref.captured(1).toLatin1() + "\n>>\nstartxref\n" +
              QByteArray::number(xrefAt) + "\n%%EOF\n";
    return pdf + update;
}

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
    buffer.close();
    pdf = withSearchableText(pdf);
    std::string why;
    if (!platform::shell::writeCompleteFile(path, std::string_view(pdf.constData(), static_cast<size_t>(pdf.size())),
                                            why)) {
        error = std::string(path) + ": " + why;
        return false;
    }
    return true;
}

} // namespace platform::ui
