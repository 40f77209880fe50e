// A one-document PDF report: a title, a few lines of "label: value", and optionally a line chart
// below them, laid out on A4 pages with the program's Chinese font.
#pragma once

#include "platform/ui/line_chart.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

struct ReportLine {
    std::string label; // GBK
    std::string value; // GBK
};

struct ReportSection {
    std::string heading;            // GBK
    std::vector<ReportLine> lines;
    bool withChart = false;         // draw the report's chart after this section's lines
};

struct PdfReport {
    std::string title;                 // GBK
    std::string subtitle;              // GBK, the line under the title (e.g. the date)
    std::vector<ReportSection> sections;
    ChartData chart;                   // drawn where a section asks for it
};

// Writes `report` to the file at `path` (GBK), replacing it. The file appears under `path` only when
// it is complete and on the disk: false, with `error` (GBK) saying why, when any write, the sync or
// the rename failed, and then nothing is left under `path` or beside it. Window thread (fonts and
// layout need the Qt application).
bool writePdfReport(std::string_view path, const PdfReport &report, std::string &error);

} // namespace platform::ui
