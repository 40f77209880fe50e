// The web-browser box: the transfer runs over the program's HTTP client (libcurl) on a thread of its
// own, so a download never freezes the window; the window thread only asks the user, shows progress
// and puts the finished file in place. libcurl reads the body's framing itself, so a body cut short
// (announced length or chunked coding) always ends as a failure, never as a finished file.
#include "platform/ui/web_browser_box.h"

#include "platform/http/http.h"
#include "platform/shell/complete_file.h"
#include "platform/shell/open.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/qt_bridge.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>
#include <QHBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform::ui {
namespace {

WebBrowserBox::DownloadPromptHandler gPromptHandler;
std::chrono::milliseconds gStallTimeout{30000};

// The value of the named header in a raw header block ("" when absent); names compare
// case-insensitively.
QString headerValue(const std::string &rawHeaders, const char *name)
{
    const QString wanted = QString::fromLatin1(name);
    const QStringList lines = QString::fromLatin1(rawHeaders.c_str()).split(QStringLiteral("\r\n"));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(QLatin1Char(':'));
        if (colon > 0 && lines[i].left(colon).trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return lines[i].mid(colon + 1).trimmed();
    }
    return {};
}

// The file name a download is offered under: the Content-Disposition name, else the last part of
// the address's path, else "download".
QString offeredFileName(const std::string &rawHeaders, const QUrl &address)
{
    const QString disposition = headerValue(rawHeaders, "Content-Disposition");
    const qsizetype at = disposition.indexOf(QStringLiteral("filename="), 0, Qt::CaseInsensitive);
    if (at >= 0) {
        QString name = disposition.mid(at + 9).section(QLatin1Char(';'), 0, 0).trimmed();
        name.remove(QLatin1Char('"'));
        name = name.section(QLatin1Char('/'), -1);
        if (!name.isEmpty())
            return name;
    }
    const QString last = address.path().section(QLatin1Char('/'), -1);
    return last.isEmpty() ? QStringLiteral("download") : last;
}

bool isPage(const std::string &rawHeaders)
{
    if (headerValue(rawHeaders, "Content-Disposition").contains(QStringLiteral("attachment"), Qt::CaseInsensitive))
        return false;
    const QString type = headerValue(rawHeaders, "Content-Type").toLower();
    return type.startsWith(QStringLiteral("text/html")) || type.startsWith(QStringLiteral("application/xhtml"));
}

// A new file for writing at `path`, opened exclusively and without following a link: what is in the
// way (a leftover part file, a planted link) is removed first, itself and never what it points to,
// and if something appears again meanwhile the open fails. -1 when it cannot be made.
int openNewFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST && ::unlink(name.constData()) == 0)
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd;
}

// True when `folder` is a real folder (not a link) of this user that no one else may enter, after
// narrowing the rights of one of ours to 0700.
bool isPrivateFolder(const QByteArray &folder)
{
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(folder.constData(), 0700) != 0)
        return false;
    return true;
}

QString statusText(int status)
{
    if (status == 404)
        return QStringLiteral("找不到要下载的文件 (404)");
    return QStringLiteral("服务器错误 (%1)").arg(status);
}

QString failureText(const http::Response &response)
{
    switch (response.failure) {
    case http::Failure::NoConnection:
        return QStringLiteral("无法连接到服务器，请检查网络");
    case http::Failure::Certificate:
        return QStringLiteral("无法建立安全连接（证书无效）");
    case http::Failure::TimedOut:
        return QStringLiteral("连接超时");
    case http::Failure::CutShort:
        return QStringLiteral("下载中断：服务器关闭了连接，文件不完整");
    default:
        break;
    }
    return QStringLiteral("下载失败：%1").arg(QString::fromLatin1(response.error.c_str()));
}

// One transfer, shared by its thread and the window thread. The thread waits at the answer's head
// until the window thread has asked the user (or the transfer was stopped); it writes the body into
// `fd` and hands the descriptor back with its end. Whoever drops the last reference closes a
// descriptor nobody took.
struct Transfer {
    void *owner = nullptr; // the box's Impl while this is its current transfer; window thread only

    std::mutex mutex;
    std::condition_variable decided;
    bool hasDecision = false; // guarded by mutex
    bool go = false;          // guarded by mutex: write the body into fd
    int fd = -1;              // the part file: the thread's while it runs, then the window thread's
    std::atomic<bool> stopped{false};
    std::atomic<bool> ended{false}; // the thread has returned from the exchange
    std::atomic<long long> received{0};
    std::string writeError;   // set by the thread before its end is posted

    ~Transfer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void decide(bool write, int file)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (hasDecision) { // stopped before the decision came: the file is not wanted
            if (file >= 0)
                ::close(file);
            return;
        }
        hasDecision = true;
        go = write;
        fd = file;
        decided.notify_all();
    }
    void stop()
    {
        stopped = true;
        decide(false, -1); // wakes a thread waiting at the head
    }
};

// The transfer threads still to be joined. The process joins them at its end, after telling every
// transfer to stop, so no transfer outlives the libraries it uses.
class TransferThreads {
public:
    ~TransferThreads()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &[thread, transfer] : threads_) {
            if (const auto t = transfer.lock())
                t->stop();
        }
        for (auto &entry : threads_)
            entry.first.join();
    }
    void add(std::thread thread, const std::shared_ptr<Transfer> &transfer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Join those that have ended (at once) so the list stays short.
        for (auto it = threads_.begin(); it != threads_.end();) {
            const auto t = it->second.lock();
            if (!t || t->ended) {
                it->first.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
        threads_.emplace_back(std::move(thread), transfer);
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::thread, std::weak_ptr<Transfer>>> threads_;
};

TransferThreads &transferThreads()
{
    static TransferThreads threads;
    return threads;
}

} // namespace

struct WebBrowserBox::Impl {
    WebBrowserBox *box = nullptr;
    QLabel *addressLabel = nullptr;
    QObject *events = nullptr; // queued calls from transfer threads land here; gone with the box
    std::shared_ptr<Transfer> transfer;
    QWidget *panel = nullptr;
    QLabel *panelMessage = nullptr;
    QProgressBar *panelProgress = nullptr;
    QPushButton *panelButton = nullptr;
    QString partPath;     // where the file is written until it is complete

    QString address;
    State state = State::Idle;
    QString message;
    QString target;       // full path of the finished file
    DownloadChoice choice = DownloadChoice::Cancel;
    int percent = -1;
    qint64 total = -1;

    void ensurePanel()
    {
        if (panel)
            return;
        panel = new QWidget(box->widget()->window(), Qt::Dialog);
        panel->setObjectName(box->widget()->objectName() + QStringLiteral("_下载"));
        panel->setWindowTitle(QStringLiteral("文件下载"));
        panel->setFixedSize(360, 110);
        auto *layout = new QVBoxLayout(panel);
        panelMessage = new QLabel(panel);
        panelMessage->setObjectName(QStringLiteral("消息"));
        panelMessage->setWordWrap(true);
        panelProgress = new QProgressBar(panel);
        panelProgress->setObjectName(QStringLiteral("进度"));
        panelProgress->setRange(0, 100);
        panelButton = new QPushButton(QStringLiteral("取消"), panel);
        panelButton->setObjectName(QStringLiteral("按钮"));
        auto *row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(panelButton);
        layout->addWidget(panelMessage);
        layout->addWidget(panelProgress);
        layout->addLayout(row);
        QObject::connect(panelButton, &QPushButton::clicked, panel, [this] {
            if (state == State::Downloading || state == State::Connecting)
                box->cancelDownload();
            else
                panel->hide();
        });
    }

    void showPanel(const QString &text, bool busy)
    {
        ensurePanel();
        message = text;
        panelMessage->setText(text);
        panelProgress->setVisible(busy);
        panelButton->setText(busy ? QStringLiteral("取消") : QStringLiteral("关闭"));
        panel->show();
    }

    // Stops the running transfer (its thread ends by itself within about a second; nothing it
    // posts reaches this box any more) and removes its part file at once.
    void stopTransfer()
    {
        if (!transfer)
            return;
        transfer->owner = nullptr;
        transfer->stop();
        transfer.reset();
        if (!partPath.isEmpty())
            ::unlink(QFile::encodeName(partPath).constData());
        partPath.clear();
    }

    void fail(const QString &text)
    {
        stopTransfer();
        state = State::Failed;
        showPanel(QStringLiteral("无法下载 %1\n%2").arg(address, text), false);
    }

    // Runs `call` on the window thread with the box the transfer belongs to, unless the box has moved
    // on to another address or is gone.
    template <typename Call>
    static void post(const std::shared_ptr<Transfer> &job, Call call)
    {
        postToWindowThread([job, call] {
            if (job->owner)
                call(*static_cast<Impl *>(job->owner));
        });
    }

    void start(const QUrl &url)
    {
        http::Request request;
        request.secure = url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0;
        request.host = url.host(QUrl::FullyEncoded).toStdString();
        request.port = url.port(request.secure ? 443 : 80);
        const QByteArray path = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        request.path = path.isEmpty() ? std::string("/") : path.toStdString();
        request.userAgent = "Mozilla/5.0";
        request.browserSecurity = true;

        auto job = std::make_shared<Transfer>();
        job->owner = this;
        transfer = job;
        // The hooks hold the transfer only weakly: the thread's own reference keeps it alive.
        std::weak_ptr<Transfer> weak = job;
        request.onHead = [weak](int status, const std::string &rawHeaders, const std::string &where) {
            const auto job = weak.lock();
            post(job, [status, rawHeaders, where](Impl &d) { d.onHead(status, rawHeaders, where); });
            std::unique_lock<std::mutex> lock(job->mutex);
            job->decided.wait(lock, [&] { return job->hasDecision; });
            return job->go && !job->stopped;
        };
        auto lastShown = std::make_shared<std::chrono::steady_clock::time_point>();
        request.onBody = [weak, lastShown](const char *data, size_t size) {
            const auto job = weak.lock();
            while (size > 0) {
                const ssize_t n = ::write(job->fd, data, size);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    // A full disk or a quota: the download cannot be completed.
                    job->writeError = std::strerror(n < 0 ? errno : ENOSPC);
                    return false;
                }
                data += n;
                size -= static_cast<size_t>(n);
                job->received += n;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - *lastShown >= std::chrono::milliseconds(100)) {
                *lastShown = now;
                post(job, [](Impl &d) { d.onProgress(); });
            }
            return !job->stopped;
        };
        // Asked about once a second: also brings the bar up to date while the server pauses.
        auto lastPosted = std::make_shared<long long>(-1);
        request.keepGoing = [weak, lastPosted] {
            const auto job = weak.lock();
            if (job->received != *lastPosted) {
                *lastPosted = job->received;
                post(job, [](Impl &d) { d.onProgress(); });
            }
            return !job->stopped.load();
        };
        const http::Timeouts timeouts{gStallTimeout, gStallTimeout};
        std::thread thread([request = std::move(request), timeouts, job]() {
            const http::Response response = http::makeCurlClient(timeouts)->perform(request);
            job->ended = true;
            post(job, [response](Impl &d) { d.onEnd(response); });
        });
        transferThreads().add(std::move(thread), job);
    }

    // The answer's head arrived: a page is only shown by address; a file is offered for download.
    void onHead(int status, const std::string &rawHeaders, const std::string &where)
    {
        if (state != State::Connecting)
            return;
        if (status >= 300) {
            fail(statusText(status));
            return;
        }
        const QUrl url(QString::fromStdString(where));
        if (isPage(rawHeaders)) {
            stopTransfer();
            state = State::PageShown;
            addressLabel->setText(url.toString());
            return;
        }
        bool knownLength = false;
        total = headerValue(rawHeaders, "Content-Length").toLongLong(&knownLength);
        if (!knownLength)
            total = -1;
        const QString name = offeredFileName(rawHeaders, url);
        const std::shared_ptr<Transfer> asking = transfer;
        choice = ask(name);
        QString path;
        if (choice == DownloadChoice::Save) {
            const auto chosen = askSaveFileName(box->widget()->window(),
                                                downloadsFolder() + "/" + fromQStringKeepingEveryCharacter(name));
            if (chosen)
                path = toQString(*chosen);
            else
                choice = DownloadChoice::Cancel;
        } else if (choice == DownloadChoice::Open) {
            // Never a shared folder: another user could plant a link there and have us overwrite,
            // then open, a file of their choosing.
            const QString folder = toQString(privateDownloadsFolder());
            if (!folder.isEmpty())
                path = folder + QLatin1Char('/') + name;
        }
        if (transfer != asking || state != State::Connecting)
            return; // navigated elsewhere, cancelled or destroyed while the prompt was open
        if (choice == DownloadChoice::Cancel) {
            stopTransfer();
            state = State::Cancelled;
            return;
        }
        if (path.isEmpty()) {
            fail(QStringLiteral("无法写入文件 %1").arg(name));
            return;
        }
        target = path;
        partPath = path + QStringLiteral(".part");
        const int fd = openNewFile(partPath);
        if (fd < 0) {
            partPath.clear();
            fail(QStringLiteral("无法写入文件 %1").arg(path));
            return;
        }
        state = State::Downloading;
        showPanel(QStringLiteral("正在下载 %1").arg(name), true);
        onProgress();
        transfer->decide(true, fd);
    }

    DownloadChoice ask(const QString &name)
    {
        if (gPromptHandler) {
            DownloadPromptHandler handler = gPromptHandler;
            return handler(fromQStringKeepingEveryCharacter(name));
        }
        QMessageBox prompt(QMessageBox::Question, QStringLiteral("文件下载"),
                           QStringLiteral("要打开或保存 %1 吗？").arg(name), QMessageBox::NoButton,
                           box->widget()->window());
        QPushButton *open = prompt.addButton(QStringLiteral("打开"), QMessageBox::AcceptRole);
        QPushButton *save = prompt.addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
        prompt.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        prompt.exec();
        if (prompt.clickedButton() == open)
            return DownloadChoice::Open;
        if (prompt.clickedButton() == save)
            return DownloadChoice::Save;
        return DownloadChoice::Cancel;
    }

    // Shows the share of the announced length written so far.
    void onProgress()
    {
        if (state != State::Downloading || !panelProgress || !transfer)
            return;
        const long long received = transfer->received;
        if (total > 0) {
            percent = static_cast<int>(received * 100 / total);
            panelProgress->setRange(0, 100);
            panelProgress->setValue(percent);
        } else {
            percent = -1;
            panelProgress->setRange(0, 0);
        }
    }

    // The transfer's thread is done: the file is put in place only when the whole body arrived.
    void onEnd(const http::Response &response)
    {
        if (state == State::Connecting && response.outcome == http::Outcome::Completed) {
            // No head was offered (an answer libcurl took whole without a body, say): judge it here.
            onHead(response.status, response.rawHeaders, address.toStdString());
            if (state != State::Connecting)
                return;
        }
        if (state != State::Downloading && state != State::Connecting)
            return;
        if (response.outcome != http::Outcome::Completed) {
            const QString why = !transfer->writeError.empty()
                                    ? QStringLiteral("无法写入文件 %1\n%2").arg(target, QString::fromLocal8Bit(transfer->writeError.c_str()))
                                    : failureText(response);
            fail(why);
            return;
        }
        if (state == State::Connecting) {
            fail(QStringLiteral("下载失败：服务器没有回答"));
            return;
        }
        // Synced and closed with every step checked, then renamed: rename() replaces whatever has
        // the final name, a link included, without following it.
        const int written = transfer->fd;
        transfer->fd = -1;
        transfer->owner = nullptr;
        transfer.reset();
        const QString part = partPath;
        partPath.clear();
        std::string why;
        if (!platform::shell::finishCompleteFile(written, QFile::encodeName(part).toStdString(),
                                                 QFile::encodeName(target).toStdString(), why)) {
            state = State::Failed;
            showPanel(QStringLiteral("无法下载 %1\n%2").arg(
                          address, QStringLiteral("无法写入文件 %1\n%2").arg(target, QString::fromLatin1(why.c_str()))),
                      false);
            return;
        }
        state = State::Finished;
        percent = 100;
        showPanel(QStringLiteral("下载完成：%1").arg(target), false);
        if (choice == DownloadChoice::Open)
            platform::shell::openWithDesktop(fromQStringKeepingEveryCharacter(target));
    }
};

WebBrowserBox::WebBrowserBox(Control &parent, std::string_view name, Rect rect, bool visible)
    : d_(std::make_unique<Impl>())
{
    d_->box = this;
    auto *label = new QLabel;
    label->setFrameShape(QFrame::StyledPanel);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    d_->addressLabel = label;
    attach(label, &parent, name, rect);
    setVisible(visible);
}

WebBrowserBox::~WebBrowserBox() { d_->stopTransfer(); }

void WebBrowserBox::navigate(std::string_view url)
{
    d_->stopTransfer();
    d_->address = toQString(url);
    d_->addressLabel->setText(d_->address);
    d_->state = State::Connecting;
    d_->message.clear();
    d_->target.clear();
    d_->percent = -1;
    d_->total = -1;
    if (d_->panel)
        d_->panel->hide();
    const QUrl address = QUrl::fromUserInput(d_->address);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() ||
        (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
        d_->fail(QStringLiteral("下载失败：地址无效"));
        return;
    }
    d_->start(address);
}

std::string WebBrowserBox::address() const { return fromQString(d_->address); }
WebBrowserBox::State WebBrowserBox::state() const { return d_->state; }
std::string WebBrowserBox::message() const { return fromQString(d_->message); }
std::string WebBrowserBox::downloadedFile() const
{
    return d_->state == State::Finished ? fromQStringKeepingEveryCharacter(d_->target) : std::string();
}
int WebBrowserBox::progressPercent() const { return d_->percent; }
QWidget *WebBrowserBox::downloadWindow() const { return d_->panel; }

void WebBrowserBox::cancelDownload()
{
    if (d_->state != State::Downloading && d_->state != State::Connecting)
        return;
    d_->stopTransfer();
    d_->state = State::Cancelled;
    if (d_->panel)
        d_->panel->hide();
}

void WebBrowserBox::setDownloadPromptHandler(DownloadPromptHandler handler) { gPromptHandler = std::move(handler); }
void WebBrowserBox::setStallTimeoutForTesting(std::chrono::milliseconds timeout) { gStallTimeout = timeout; }

std::string privateDownloadsFolder()
{
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    const QString parent = cache + QStringLiteral("/KelmTools");
    const QString folder = parent + QStringLiteral("/downloads");
    QDir().mkpath(cache);
    for (const QString &step : {parent, folder}) {
        const QByteArray name = QFile::encodeName(step);
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return {};
        if (!isPrivateFolder(name))
            return {};
    }
    return fromQStringKeepingEveryCharacter(folder);
}

std::string downloadsFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/Downloads");
    QDir().mkpath(folder);
    return fromQStringKeepingEveryCharacter(folder);
}

} // namespace platform::ui
