// Implementation of the test helpers.
#include "test_support.h"

#include "platform/text/text.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextStream>
#include <QTreeWidget>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace testsupport {
namespace fs = std::filesystem;

struct MessageRecorder::State {
    mutable std::mutex mutex;
    std::vector<platform::ui::MessageBoxRequest> boxes;
};

MessageRecorder::MessageRecorder() : state_(new State)
{
    platform::ui::setMessageBoxHandler([s = state_](const platform::ui::MessageBoxRequest &r) {
        std::lock_guard lock(s->mutex);
        s->boxes.push_back(r);
    });
}

MessageRecorder::~MessageRecorder()
{
    platform::ui::setMessageBoxHandler(nullptr);
    delete state_;
}

std::vector<platform::ui::MessageBoxRequest> MessageRecorder::boxes() const
{
    std::lock_guard lock(state_->mutex);
    return state_->boxes;
}

EndProgramRecorder::EndProgramRecorder() : code_(new std::optional<int>)
{
    platform::ui::setEndProgramHandler([c = code_](int code) { *c = code; });
}

EndProgramRecorder::~EndProgramRecorder()
{
    platform::ui::setEndProgramHandler(nullptr);
    delete code_;
}

std::optional<int> EndProgramRecorder::exitCode() const { return *code_; }

namespace {
const char *const kHomeVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "KELM_REGISTRY_FILE", "Path"};
}

TempHome::TempHome()
{
    std::string pattern = (fs::temp_directory_path() / "kelm-home-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    for (const char *name : kHomeVariables) {
        const char *v = std::getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", path_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path_ + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path_ + "/.local/share").c_str(), 1);
    ::setenv("KELM_REGISTRY_FILE", registryFile().c_str(), 1);
    ::unsetenv("Path");
    fs::create_directories(path_ + "/Documents");
    std::ofstream(settingsFile(), std::ios::binary) << "[初次打开]\r\n是否=1\r\n";
}

std::string TempHome::settingsFile() const
{
    return path_ + "/Documents/" + platform::text::gbkToUtf8("Kelm助手_用户配置.ini");
}

TempHome::~TempHome()
{
    for (const auto &[name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempHome::writeFile(const std::string &relative, const std::string &content) const
{
    const fs::path full = fs::path(path_) / relative;
    fs::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
    return full.string();
}

bool renderToPng(const platform::ui::Control &control, const std::string &path)
{
    QWidget *w = control.widget();
    w->ensurePolished();
    // A display frame and more: an edit box shows the lines appended within a frame when it ends.
    processEvents(std::chrono::milliseconds(30));
    fs::create_directories(fs::path(path).parent_path());
    return w->grab().save(QString::fromUtf8(path.c_str()), "PNG");
}

std::string screenshotFolder()
{
    if (const char *dir = std::getenv("KELM_SCREENSHOT_DIR"))
        return dir;
    return binDir() + "/../screenshots";
}

QString qtText(const std::string &gbk)
{
    const std::u16string units = platform::text::gbkToUtf16(gbk);
    return QString(reinterpret_cast<const QChar *>(units.data()), static_cast<qsizetype>(units.size()));
}

QWidget *findWidget(const platform::ui::Control &root, const std::string &name)
{
    const QString qname = qtText(name);
    if (root.widget()->objectName() == qname)
        return root.widget();
    return root.widget()->findChild<QWidget *>(qname);
}

namespace {

void describeWidget(QTextStream &out, const QWidget *w, int depth)
{
    const QRect g = w->geometry();
    out << QString(depth * 2, u' ') << w->metaObject()->className() << " '" << w->objectName() << "' " << g.x()
        << ',' << g.y() << ' ' << g.width() << 'x' << g.height() << (w->isHidden() ? " hidden" : "")
        << (w->isEnabled() ? "" : " disabled") << (w->autoFillBackground() ? " filled" : "") << " colours "
        << w->palette().color(QPalette::Window).name() << '/' << w->palette().color(QPalette::Base).name() << '/'
        << w->palette().color(QPalette::WindowText).name() << '/' << w->palette().color(QPalette::Text).name();
    if (auto *edit = qobject_cast<const QLineEdit *>(w))
        out << " text '" << edit->text() << "' caret " << edit->cursorPosition();
    if (auto *edit = qobject_cast<const QPlainTextEdit *>(w))
        out << " text '" << edit->toPlainText() << "' caret " << edit->textCursor().position();
    if (auto *group = qobject_cast<const QGroupBox *>(w))
        out << " title '" << group->title() << "'";
    if (auto *bar = qobject_cast<const QTabBar *>(w)) {
        out << " current " << bar->currentIndex() << " tabs";
        for (int i = 0; i < bar->count(); ++i)
            out << " '" << bar->tabText(i) << "' '" << bar->tabToolTip(i) << "'";
    }
    if (auto *tree = qobject_cast<const QTreeWidget *>(w)) {
        out << " columns";
        for (int c = 0; c < tree->columnCount(); ++c)
            out << " '" << tree->headerItem()->text(c) << "' " << tree->header()->sectionSize(c);
        out << " rows " << tree->topLevelItemCount();
    }
    if (auto *combo = qobject_cast<const QComboBox *>(w)) {
        out << " text '" << combo->currentText() << "' current " << combo->currentIndex() << " items";
        for (int i = 0; i < combo->count(); ++i)
            out << " '" << combo->itemText(i) << "'";
    }
    out << '\n';
    // The parts Qt builds inside its own controls (a tab row's scroll buttons, a list's scroll bars)
    // are left out: what they show is on the control's line, and they are placed at its first show.
    if (qobject_cast<const QTabBar *>(w) || qobject_cast<const QComboBox *>(w) ||
        qobject_cast<const QAbstractScrollArea *>(w))
        return;
    for (const QObject *child : w->children())
        if (child->isWidgetType())
            describeWidget(out, static_cast<const QWidget *>(child), depth + 1);
}

} // namespace

std::string describeWidgetTree(const platform::ui::Control &root)
{
    QString text;
    QTextStream out(&text);
    const QWidget *top = root.widget();
    describeWidget(out, top, 0);
    out << "Tab order:";
    const QWidget *w = top;
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            out << " '" << w->objectName() << "'";
        w = w->nextInFocusChain();
    } while (w != nullptr && w != top);
    out.flush();
    return text.toStdString();
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void processEvents(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string sourceDir() { return KELM_TEST_SOURCE_DIR; }
std::string fakeDeviceLibsDir() { return KELM_TEST_FAKE_DEVICELIBS_DIR; }
std::string binDir() { return KELM_TEST_BIN_DIR; }

} // namespace testsupport
