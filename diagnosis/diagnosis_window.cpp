// The 连接诊断 window (diagnosis_window.h).
#include "diagnosis/diagnosis_window.h"

#include "platform/ui/clipboard.h"

#include <algorithm>
#include <thread>

// What a run's thread shares with the window: the window while it exists (read and cleared on the
// window thread only, so no lock is needed) and which run is current.
struct DiagnosisRunState {
    DiagnosisWindow *window = nullptr;
    unsigned generation = 0;
};

namespace {

DiagnosisWindow *gDiagnosisWindow = nullptr;

// Room kept under the list for the details, the fix and the buttons; the list takes the rest.
constexpr int kBelowList = 176;

void Layout(DiagnosisWindow &w, int width, int height)
{
    const int inner = std::max(width - 16, 200);
    const int listHeight = std::max(height - 32 - kBelowList, 80);
    const int below = 32 + listHeight;
    w.标签_检测状态.setWidth(inner);
    w.列表_检测结果.setWidth(inner);
    w.列表_检测结果.setHeight(listHeight);
    w.标签_说明.move(8, below + 8);
    w.编辑框_说明.move(8, below + 28);
    w.编辑框_说明.setWidth(inner);
    w.标签_修复命令.move(8, below + 96);
    w.编辑框_修复命令.move(80, below + 94);
    w.编辑框_修复命令.setWidth(std::max(inner - 160, 80));
    w.按钮_复制命令.move(8 + inner - 80, below + 92);
    w.按钮_复制报告.move(8, below + 134);
    w.按钮_重新检测.move(116, below + 134);
}

std::string Summary(const std::vector<CheckResult> &results)
{
    const auto count = [&](CheckStatus status) {
        return std::to_string(std::count_if(results.begin(), results.end(),
                                            [&](const CheckResult &r) { return r.status == status; }));
    };
    return "检测完成：" + count(CheckStatus::Pass) + " 项通过，" + count(CheckStatus::Warning) + " 项警告，" +
           count(CheckStatus::Failure) + " 项失败。选中一项可查看说明和修复命令。";
}

void AddRow(DiagnosisWindow &w, const CheckResult &result)
{
    w.results.push_back(result);
    w.列表_检测结果.addRow({result.title, CheckStatusText(result.status), result.sentence});
}

void FinishRun(DiagnosisWindow &w)
{
    w.running = false;
    w.按钮_重新检测.setEnabled(true);
    w.标签_检测状态.setCaption(Summary(w.results));
    // The first failure (else the first warning) is what the user came for: show its fix at once.
    for (const CheckStatus wanted : {CheckStatus::Failure, CheckStatus::Warning, CheckStatus::Pass}) {
        const auto found = std::find_if(w.results.begin(), w.results.end(),
                                        [&](const CheckResult &r) { return r.status == wanted; });
        if (found != w.results.end()) {
            const int row = static_cast<int>(found - w.results.begin());
            w.列表_检测结果.selectRow(row);
            ShowDiagnosisDetails(w, row);
            return;
        }
    }
}

} // namespace

DiagnosisWindow::DiagnosisWindow() : run(std::make_shared<DiagnosisRunState>())
{
    run->window = this;
    列表_检测结果.addColumn("检查项", 170);
    列表_检测结果.addColumn("结果", 48);
    列表_检测结果.addColumn("说明", 1200);
    列表_检测结果.onPress([this] { ShowDiagnosisDetails(*this, 列表_检测结果.selectedRow()); });
    按钮_复制报告.onClick([this] {
        标签_检测状态.setCaption(CopyDiagnosisReport(*this) ? "报告已复制到剪贴板。" : "无法写入剪贴板。");
    });
    按钮_复制命令.onClick([this] {
        if (!编辑框_修复命令.caption().empty())
            标签_检测状态.setCaption(CopyDiagnosisFix(*this) ? "修复命令已复制到剪贴板。" : "无法写入剪贴板。");
    });
    按钮_重新检测.onClick([this] { StartDiagnosisRun(*this); });
    window.onResize([this](int width, int height) { Layout(*this, width, height); });
}

DiagnosisWindow::~DiagnosisWindow() { run->window = nullptr; }

void StartDiagnosisRun(DiagnosisWindow &w)
{
    if (w.running)
        return;
    w.running = true;
    w.results.clear();
    w.列表_检测结果.clear();
    w.编辑框_说明.setCaption("");
    w.编辑框_修复命令.setCaption("");
    w.按钮_重新检测.setEnabled(false);
    w.标签_检测状态.setCaption("正在检测……（最多 10 秒）");
    const unsigned generation = ++w.run->generation;
    std::thread([state = w.run, generation] {
        const auto current = [&] { return state->window && state->generation == generation; };
        RunConnectionChecks([&](const CheckResult &result) {
            ui::runOnWindowThread([&] {
                if (current())
                    AddRow(*state->window, result);
            });
        });
        ui::runOnWindowThread([&] {
            if (current())
                FinishRun(*state->window);
        });
    }).detach();
}

void ShowDiagnosisDetails(DiagnosisWindow &w, int row)
{
    if (row < 0 || row >= static_cast<int>(w.results.size()))
        return;
    const CheckResult &result = w.results[static_cast<size_t>(row)];
    w.编辑框_说明.setCaption("[" + CheckStatusText(result.status) + "] " + result.title + "：" + result.sentence);
    w.编辑框_修复命令.setCaption(result.fix);
}

bool CopyDiagnosisReport(DiagnosisWindow &w) { return ui::setClipboardText(ConnectionReportText(w.results)); }

bool CopyDiagnosisFix(DiagnosisWindow &w) { return ui::setClipboardText(w.编辑框_修复命令.caption()); }

DiagnosisWindow &OpenDiagnosisWindow()
{
    if (!gDiagnosisWindow)
        gDiagnosisWindow = new DiagnosisWindow;
    DiagnosisWindow &w = *gDiagnosisWindow;
    w.window.show();
    w.window.raise();
    StartDiagnosisRun(w);
    return w;
}

DiagnosisWindow *CurrentDiagnosisWindow() { return gDiagnosisWindow; }

void DestroyDiagnosisWindow()
{
    delete gDiagnosisWindow;
    gDiagnosisWindow = nullptr;
}
