// The thumbnail grid: one custom-painted scroll area. Layout is recomputed only when the contents
// or the width change; painting draws the visible rows only, so thousands of tiles cost nothing
// until they are seen.
#include "platform/ui/thumbnail_grid.h"

#include "platform/ui/qt_bridge.h"

#include <QAbstractScrollArea>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace platform::ui {

namespace {

constexpr int kGap = 6;
constexpr int kHeader = 28;
constexpr int kCaption = 18;

class GridWidget : public QAbstractScrollArea {
public:
    explicit GridWidget(int edge) : edge_(edge)
    {
        setFocusPolicy(Qt::StrongFocus);
        verticalScrollBar()->setSingleStep(edge_ / 2);
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
            viewport()->update();
            askForPictures();
        });
    }

    std::vector<ThumbnailGrid::Section> sections;
    std::vector<ThumbnailGrid::Tile> tiles;
    std::unordered_map<int, QImage> pictures;
    std::set<int> selected;
    int anchor = -1;
    std::function<void(const std::vector<int> &)> wantPictures;
    std::function<void()> selectionChanged;

    void relayout()
    {
        const int width = std::max(1, viewport()->width());
        columns_ = std::max(1, (width - kGap) / (edge_ + kGap));
        placed_.assign(tiles.size(), QRect());
        headers_.clear();
        int y = 0;
        for (const auto &section : sections) {
            headers_.push_back({y, section.title});
            y += kHeader;
            int i = 0;
            for (int tile : section.tiles) {
                if (tile < 0 || tile >= static_cast<int>(tiles.size()))
                    continue;
                const int row = i / columns_, col = i % columns_;
                placed_[tile] = QRect(kGap + col * (edge_ + kGap), y + row * (edge_ + kCaption + kGap), edge_,
                                      edge_ + kCaption);
                ++i;
            }
            const int rows = (i + columns_ - 1) / columns_;
            y += rows * (edge_ + kCaption + kGap) + kGap;
        }
        height_ = y;
        verticalScrollBar()->setRange(0, std::max(0, height_ - viewport()->height()));
        verticalScrollBar()->setPageStep(viewport()->height());
        viewport()->update();
        askForPictures();
    }

    void askForPictures()
    {
        if (!wantPictures)
            return;
        const int top = verticalScrollBar()->value();
        // What is in view, then one more screen below it.
        const QRect near(0, top, viewport()->width(), viewport()->height() * 2);
        std::vector<int> wanted;
        for (size_t i = 0; i < placed_.size(); ++i)
            if (!placed_[i].isNull() && placed_[i].intersects(near) && !pictures.count(static_cast<int>(i)))
                wanted.push_back(static_cast<int>(i));
        std::stable_sort(wanted.begin(), wanted.end(),
                         [&](int a, int b) { return placed_[a].top() < placed_[b].top(); });
        if (!wanted.empty())
            wantPictures(wanted);
    }

    void scrollTo(int tile)
    {
        if (tile >= 0 && tile < static_cast<int>(placed_.size()))
            verticalScrollBar()->setValue(std::max(0, placed_[tile].top() - kHeader));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        relayout();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(viewport());
        p.fillRect(viewport()->rect(), QColor(250, 250, 250));
        const int top = verticalScrollBar()->value();
        const QRect view(0, top, viewport()->width(), viewport()->height());
        p.translate(0, -top);
        QFont bold = font();
        bold.setBold(true);
        for (const auto &[y, title] : headers_) {
            if (y + kHeader < view.top() || y > view.bottom())
                continue;
            p.setFont(bold);
            p.setPen(QColor(40, 40, 40));
            p.drawText(QRect(kGap, y, viewport()->width() - 2 * kGap, kHeader), Qt::AlignLeft | Qt::AlignVCenter,
                       toQString(title));
        }
        p.setFont(font());
        for (size_t i = 0; i < placed_.size(); ++i) {
            const QRect r = placed_[i];
            if (r.isNull() || !r.intersects(view))
                continue;
            const QRect square(r.left(), r.top(), edge_, edge_);
            auto pic = pictures.find(static_cast<int>(i));
            if (pic == pictures.end()) {
                p.fillRect(square, QColor(220, 222, 226));
            } else {
                p.fillRect(square, QColor(235, 235, 235));
                const QImage &img = pic->second;
                const QRect target(square.left() + (edge_ - img.width()) / 2, square.top() + (edge_ - img.height()) / 2,
                                   img.width(), img.height());
                p.drawImage(target, img);
            }
            const auto &tile = tiles[i];
            if (!tile.badge.empty()) {
                const QString badge = toQString(tile.badge);
                const int w = p.fontMetrics().horizontalAdvance(badge) + 8;
                const QRect b(square.left() + 3, square.top() + 3, w, 16);
                p.fillRect(b, QColor(0, 0, 0, 140));
                p.setPen(Qt::white);
                p.drawText(b, Qt::AlignCenter, badge);
            }
            if (selected.count(static_cast<int>(i))) {
                p.setPen(QPen(QColor(0, 120, 215), 3));
                p.drawRect(square.adjusted(1, 1, -2, -2));
            }
            p.setPen(QColor(70, 70, 70));
            p.drawText(QRect(r.left(), r.top() + edge_, edge_, kCaption), Qt::AlignCenter | Qt::TextSingleLine,
                       p.fontMetrics().elidedText(toQString(tile.caption), Qt::ElideMiddle, edge_));
        }
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        const QPoint at = event->position().toPoint() + QPoint(0, verticalScrollBar()->value());
        int hit = -1;
        for (size_t i = 0; i < placed_.size(); ++i)
            if (!placed_[i].isNull() && placed_[i].contains(at))
                hit = static_cast<int>(i);
        const auto mods = QGuiApplication::keyboardModifiers();
        if (hit < 0) {
            if (!(mods & Qt::ControlModifier))
                selected.clear();
        } else if (mods & Qt::ControlModifier) {
            if (!selected.erase(hit))
                selected.insert(hit);
            anchor = hit;
        } else if ((mods & Qt::ShiftModifier) && anchor >= 0) {
            // From the anchor to this tile in the order they are shown.
            std::vector<int> order;
            for (const auto &s : sections)
                order.insert(order.end(), s.tiles.begin(), s.tiles.end());
            auto a = std::find(order.begin(), order.end(), anchor), b = std::find(order.begin(), order.end(), hit);
            if (a > b)
                std::swap(a, b);
            selected.clear();
            if (b != order.end())
                selected.insert(a, b + 1);
        } else {
            selected = {hit};
            anchor = hit;
        }
        viewport()->update();
        if (selectionChanged)
            selectionChanged();
    }

private:
    int edge_;
    int columns_ = 1;
    int height_ = 0;
    std::vector<QRect> placed_;
    std::vector<std::pair<int, std::string>> headers_;
};

GridWidget *grid(QWidget *w) { return static_cast<GridWidget *>(w); }

} // namespace

ThumbnailGrid::ThumbnailGrid(Control &parent, std::string_view name, Rect rect, int tileEdge)
{
    attach(new GridWidget(tileEdge), &parent, name, rect);
}

void ThumbnailGrid::setContents(std::vector<Section> sections, std::vector<Tile> tiles)
{
    GridWidget *g = grid(widget_);
    g->sections = std::move(sections);
    g->tiles = std::move(tiles);
    g->pictures.clear();
    g->selected.clear();
    g->anchor = -1;
    g->verticalScrollBar()->setValue(0);
    g->relayout();
    if (g->selectionChanged)
        g->selectionChanged();
}

void ThumbnailGrid::setPicture(int tile, const platform::image::Picture &picture)
{
    GridWidget *g = grid(widget_);
    if (tile < 0 || tile >= static_cast<int>(g->tiles.size()) || picture.width <= 0)
        return;
    g->pictures[tile] = QImage(reinterpret_cast<const uchar *>(picture.pixels.data()), picture.width, picture.height,
                               picture.width * 4, QImage::Format_ARGB32)
                            .copy();
    g->viewport()->update();
}

bool ThumbnailGrid::hasPicture(int tile) const { return grid(widget_)->pictures.count(tile) != 0; }

void ThumbnailGrid::onWantPictures(std::function<void(const std::vector<int> &)> handler)
{
    grid(widget_)->wantPictures = std::move(handler);
}

std::vector<int> ThumbnailGrid::selection() const
{
    const auto &s = grid(widget_)->selected;
    return std::vector<int>(s.begin(), s.end());
}

void ThumbnailGrid::selectAll()
{
    GridWidget *g = grid(widget_);
    for (size_t i = 0; i < g->tiles.size(); ++i)
        g->selected.insert(static_cast<int>(i));
    g->viewport()->update();
    if (g->selectionChanged)
        g->selectionChanged();
}

void ThumbnailGrid::clearSelection()
{
    GridWidget *g = grid(widget_);
    g->selected.clear();
    g->viewport()->update();
    if (g->selectionChanged)
        g->selectionChanged();
}

void ThumbnailGrid::onSelectionChanged(std::function<void()> handler)
{
    grid(widget_)->selectionChanged = std::move(handler);
}

void ThumbnailGrid::scrollToTile(int tile) { grid(widget_)->scrollTo(tile); }

int ThumbnailGrid::tileCount() const { return static_cast<int>(grid(widget_)->tiles.size()); }

} // namespace platform::ui
