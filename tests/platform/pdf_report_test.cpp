// The PDF report writer against real file systems that refuse the data: a file size limit (as a
// quota gives) and a full file system (a tiny tmpfs, where the tests may mount one). A refused write
// is a failure with its reason, and nothing is left under the final name or beside it; a report that
// was written reads back with pdftotext.
#include "platform/ui/pdf_report.h"
#include "platform/text/text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;

// A report of a few pages' worth of text and a chart: far more than the limits below.
ui::PdfReport sampleReport()
{
    ui::PdfReport report;
    report.title = "Kelm助手 设备报告";
    report.subtitle = "生成时间:2030年1月1日 08:00:00";
    ui::ReportSection section{"设备信息", {}, true};
    for (const char *label : {"型号", "颜色", "存储容量", "系统版本", "激活状态", "电池健康度", "充电次数"})
        section.lines.push_back({label, "iPhone 11(iPhone12,1) 玫瑰金 生成时间 手机 日月 abcdefghijklmnopqrstuvwxyz"});
    report.sections.push_back(section);
    report.chart.title = "电池健康度与充电次数";
    report.chart.left.name = "健康度(%)";
    report.chart.right.name = "充电次数";
    for (int i = 0; i < 20; ++i) {
        report.chart.left.points.push_back({1893456000 + i * 86400, 100.0 - i});
        report.chart.right.points.push_back({1893456000 + i * 86400, 10.0 * i});
    }
    return report;
}

std::string pdfToText(const fs::path &pdf)
{
    const fs::path out = pdf.string() + ".txt";
    const std::string command = "pdftotext '" + pdf.string() + "' '" + out.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(out, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    fs::remove(out);
    return text.str();
}

class PdfReportTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("kelm-pdf-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override
    {
        ::umount(folder_.c_str());
        fs::remove_all(folder_);
    }
    fs::path folder_;
};

TEST_F(PdfReportTest, ARefusedWriteIsAFailureAndLeavesNoFile)
{
    // A write beyond the limit fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    struct Case {
        const char *what;
        std::function<bool(const fs::path &folder)> refuse; // false: not possible here
        std::function<void()> restore;
    };
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const std::vector<Case> cases = {
        {"file size limit",
         [&](const fs::path &) {
             rlimit small = saved;
             small.rlim_cur = 4096;
             return ::setrlimit(RLIMIT_FSIZE, &small) == 0;
         },
         [&] { ::setrlimit(RLIMIT_FSIZE, &saved); }},
        {"full file system",
         [](const fs::path &folder) { return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=8k") == 0; },
         [] {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path place = folder_ / "place";
        fs::create_directories(place);
        if (!c.refuse(place)) {
            std::fprintf(stderr, "not tested here (needs the right to mount): %s\n", c.what);
            continue;
        }
        const std::string name = "Kelm助手_设备报告.pdf"; // GBK, as the program's texts
        std::string error;
        const bool written = ui::writePdfReport(place.string() + "/" + name, sampleReport(), error);
        const bool exists = fs::exists(place / platform::text::gbkToUtf8(name));
        std::vector<std::string> left;
        for (const auto &entry : fs::directory_iterator(place))
            left.push_back(entry.path().filename().string());
        c.restore();
        ::umount(place.c_str());
        EXPECT_FALSE(written);
        EXPECT_FALSE(exists);
        EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
        EXPECT_NE(error.find(name), std::string::npos) << platform::text::gbkToUtf8(error);
        EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
        fs::remove_all(place);
    }
}

TEST_F(PdfReportTest, AWrittenReportReadsBackAndReplacesTheOldFile)
{
    const fs::path pdf = folder_ / "report.pdf";
    std::ofstream(pdf) << "old";
    std::string error;
    ASSERT_TRUE(ui::writePdfReport(pdf.string(), sampleReport(), error)) << error;
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder_))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"report.pdf"});
    const std::string text = pdfToText(pdf);
    EXPECT_NE(text.find(platform::text::gbkToUtf8("设备报告")), std::string::npos) << text;
}

// Searching or copying the report's text finds the characters that were written: CJK fonts draw
// radicals such as ⼿ (U+2F3F) with the glyph of 手, and the text must not read back as them.
TEST_F(PdfReportTest, TheTextReadsBackAsTheCharactersWritten)
{
    const fs::path pdf = folder_ / "report.pdf";
    std::string error;
    ASSERT_TRUE(ui::writePdfReport(pdf.string(), sampleReport(), error)) << error;
    const std::string text = pdfToText(pdf);
    ASSERT_FALSE(text.empty());
    for (const char *written : {"设备报告", "生成时间", "颜色", "玫瑰金", "手机", "日月", "电池健康度与充电次数", "充电次数"})
        EXPECT_NE(text.find(platform::text::gbkToUtf8(written)), std::string::npos) << written << " in\n" << text;
    // No radical at all: U+2E80-U+2FDF are E2 BA 80 to E2 BF 9F in UTF-8.
    for (size_t at = text.find('\xE2'); at != std::string::npos; at = text.find('\xE2', at + 1)) {
        const auto second = static_cast<unsigned char>(text[at + 1]);
        EXPECT_FALSE(second >= 0xBA && second <= 0xBF) << "a radical at " << at << " in\n" << text;
    }
}

} // namespace
