// Report-style list views over QTreeWidget (flat rows, one text per column, an optional picture per
// cell). Sorting is Qt's own (a header click flips the order, rows added or changed are put in place
// by Qt's deferred sort); only the comparison of two rows is ours.
#include "platform/ui/list_view.h"

#include "platform/ui/qt_bridge.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPixmap>
#include <QTreeWidget>

namespace platform::ui {
namespace {

constexpr int kRowKeyRole = Qt::UserRole + 1;    // on column 0
constexpr int kSortValueRole = Qt::UserRole + 2; // per cell
constexpr int kIconPlaceRole = Qt::UserRole + 3; // on column 0: an empty picture that keeps the place

// Texts in the order people expect: without regard to case (Qt's default compare puts "kakao" after
// "Zoom") and runs of digits by their value, so "2.1" comes before "10.2" and IMG_9 before IMG_10.
bool naturalLess(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            QStringView x = QStringView(a).mid(i, ei - i), y = QStringView(b).mid(j, ej - j);
            while (x.size() > 1 && x.front() == u'0')
                x = x.mid(1);
            while (y.size() > 1 && y.front() == u'0')
                y = y.mid(1);
            if (x.size() != y.size())
                return x.size() < y.size();
            if (const int c = x.compare(y); c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
        if (x != y)
            return x < y;
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

// A row that compares by a cell's sort value where both have one, else by its text (naturalLess).
class SortableItem : public QTreeWidgetItem {
public:
    bool operator<(const QTreeWidgetItem &other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QVariant mine = data(column, kSortValueRole), theirs = other.data(column, kSortValueRole);
        if (mine.isValid() != theirs.isValid())
            return mine.isValid();
        if (mine.isValid())
            return mine.toDouble() < theirs.toDouble();
        return naturalLess(text(column), other.text(column));
    }
};

// The report view; it tells whether an edit field is open over one of its cells.
//
// It places its header and scroll bars only while it is shown. Qt does that after every change of
// columns or rows, visible or not, and the header's size hint measures every title in bold (for a
// highlighted section): a list on a page nobody has opened yet would load the bold faces of the
// fonts (a few megabytes for the Chinese one) and spend milliseconds of start-up for nothing drawn.
// What was skipped is done when the view shows, before its first paint, from the state it has then,
// which is what it would have computed.
class ReportView : public QTreeWidget {
public:
    bool editing() const { return state() == QAbstractItemView::EditingState; }

    // Once the list shows pictures, a row whose first cell has none (yet: pictures often come one by
    // one after the rows) gets an empty one of the same size, so every row's name starts at the same
    // place and does not jump when its picture comes.
    void setIconPlace(QSize size)
    {
        iconPlace_ = size.isEmpty() ? QIcon() : [size] {
            QPixmap empty(size);
            empty.fill(Qt::transparent);
            return QIcon(empty);
        }();
        for (int row = 0; row < topLevelItemCount(); ++row) {
            QTreeWidgetItem *item = topLevelItem(row);
            if (item->icon(0).isNull() || item->data(0, kIconPlaceRole).toBool())
                holdIconPlace(item);
        }
    }
    bool keepsIconPlaces() const { return !iconPlace_.isNull(); }
    // The empty picture in the first cell (no picture at all while the list shows none).
    void holdIconPlace(QTreeWidgetItem *item) const
    {
        item->setIcon(0, iconPlace_);
        item->setData(0, kIconPlaceRole, iconPlace_.isNull() ? QVariant() : QVariant(true));
    }

protected:
    void updateGeometries() override
    {
        if (!isVisible()) {
            geometriesPending_ = true;
            return;
        }
        geometriesPending_ = false;
        QTreeWidget::updateGeometries();
    }
    void showEvent(QShowEvent *event) override
    {
        QTreeWidget::showEvent(event);
        if (geometriesPending_)
            updateGeometries();
    }

private:
    bool geometriesPending_ = false;
    QIcon iconPlace_;
};

QTreeWidget *tree(QWidget *w) { return static_cast<QTreeWidget *>(w); }
ReportView *report(QWidget *w) { return static_cast<ReportView *>(w); }

} // namespace

ListView::ListView(Control &parent, std::string_view name, Rect rect)
{
    auto *view = new ReportView;
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setColumnCount(0);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->header()->setStretchLastSection(true);
    // Unsorted until sorting is asked for; a first click on a header then sorts ascending.
    view->header()->setSortIndicator(-1, Qt::AscendingOrder);
    attach(view, &parent, name, rect);
    QObject::connect(view, &QTreeWidget::itemPressed, view, [this](QTreeWidgetItem *, int) {
        if (pressHandler_ && QGuiApplication::mouseButtons() == Qt::LeftButton)
            pressHandler_();
    });
    QObject::connect(view, &QTreeWidget::itemActivated, view, [this](QTreeWidgetItem *, int) {
        if (activateHandler_)
            activateHandler_();
    });
}

void ListView::onActivate(std::function<void()> handler) { activateHandler_ = std::move(handler); }

void ListView::activate(int row)
{
    selectRow(row);
    if (activateHandler_ && row >= 0 && row < rowCount())
        activateHandler_();
}

void ListView::beginCaptionEdit(int row)
{
    QTreeWidget *view = tree(widget());
    QTreeWidgetItem *item = view->topLevelItem(row);
    if (!item)
        return;
    if (!view->hasFocus())
        view->setFocus();
    selectRow(row);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    view->editItem(item, 0);
}

int ListView::captionEditRow() const
{
    QTreeWidget *view = tree(widget());
    if (!static_cast<ReportView *>(view)->editing())
        return -1;
    return view->indexOfTopLevelItem(view->currentItem());
}

void ListView::onPress(std::function<void()> handler) { pressHandler_ = std::move(handler); }

void ListView::press(int row)
{
    selectRow(row);
    if (pressHandler_)
        pressHandler_();
}

void ListView::addColumn(std::string_view header, int width)
{
    // The header measures its titles.
    measureLater([view = tree(widget_), header = toQString(header), width] {
        const int column = view->columnCount();
        view->setColumnCount(column + 1);
        view->headerItem()->setText(column, header);
        view->headerItem()->setData(column, Qt::InitialSortOrderRole, static_cast<int>(Qt::AscendingOrder));
        view->setColumnWidth(column, width);
    });
}

int ListView::columnCount() const { return tree(widget())->columnCount(); }

int ListView::addRow(const std::vector<std::string> &cells)
{
    QTreeWidget *view = tree(widget());
    auto *item = new SortableItem;
    const int columns = std::max(view->columnCount(), 1);
    for (int c = 0; c < columns && c < static_cast<int>(cells.size()); ++c)
        item->setText(c, toQString(cells[static_cast<size_t>(c)]));
    if (report(view)->keepsIconPlaces())
        report(view)->holdIconPlace(item);
    view->addTopLevelItem(item);
    return view->indexOfTopLevelItem(item);
}

int ListView::rowCount() const { return tree(widget())->topLevelItemCount(); }

std::string ListView::cell(int row, int column) const
{
    QTreeWidgetItem *item = tree(widget())->topLevelItem(row);
    return item ? fromQString(item->text(column)) : std::string();
}

void ListView::setCell(int row, int column, std::string_view text)
{
    if (QTreeWidgetItem *item = tree(widget())->topLevelItem(row))
        item->setText(column, toQString(text));
}

void ListView::removeRow(int row) { delete tree(widget())->takeTopLevelItem(row); }

void ListView::clear() { tree(widget())->clear(); }

int ListView::selectedRow() const
{
    QTreeWidget *view = tree(widget());
    const QList<QTreeWidgetItem *> selected = view->selectedItems();
    return selected.isEmpty() ? -1 : view->indexOfTopLevelItem(selected.first());
}

void ListView::selectRow(int row)
{
    QTreeWidget *view = tree(widget());
    view->clearSelection();
    if (QTreeWidgetItem *item = view->topLevelItem(row)) {
        item->setSelected(true);
        view->setCurrentItem(item);
    }
}

void ListView::setRowKey(int row, std::string_view key)
{
    if (QTreeWidgetItem *item = tree(widget())->topLevelItem(row))
        item->setData(0, kRowKeyRole, toQString(key));
}

std::string ListView::rowKey(int row) const
{
    QTreeWidgetItem *item = tree(widget())->topLevelItem(row);
    return item ? fromQString(item->data(0, kRowKeyRole).toString()) : std::string();
}

int ListView::rowOfKey(std::string_view key) const
{
    QTreeWidget *view = tree(widget());
    const QString wanted = toQString(key);
    for (int row = 0; row < view->topLevelItemCount(); ++row)
        if (view->topLevelItem(row)->data(0, kRowKeyRole).toString() == wanted)
            return row;
    return -1;
}

void ListView::setIconSize(int pixels)
{
    QTreeWidget *view = tree(widget());
    view->setIconSize(QSize(pixels, pixels));
    report(view)->setIconPlace(view->iconSize());
}

bool ListView::setCellIcon(int row, int column, const std::string &pictureBytes)
{
    QTreeWidget *view = tree(widget());
    QTreeWidgetItem *item = view->topLevelItem(row);
    if (!item || column < 0 || column >= view->columnCount())
        return false;
    if (pictureBytes.empty()) {
        if (column == 0)
            report(view)->holdIconPlace(item);
        else
            item->setIcon(column, QIcon());
        return true;
    }
    QPixmap picture;
    if (!picture.loadFromData(reinterpret_cast<const uchar *>(pictureBytes.data()),
                              static_cast<uint>(pictureBytes.size())))
        return false;
    // Scaled once here rather than at every paint; twice the size keeps it sharp on a scaled screen.
    const QSize wanted = view->iconSize();
    if (wanted.isValid() && (picture.width() > 2 * wanted.width() || picture.height() > 2 * wanted.height()))
        picture = picture.scaled(wanted * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    item->setIcon(column, QIcon(picture));
    if (column == 0)
        item->setData(0, kIconPlaceRole, QVariant());
    return true;
}

bool ListView::hasCellIcon(int row, int column) const
{
    QTreeWidgetItem *item = tree(widget())->topLevelItem(row);
    return item && !item->icon(column).isNull() && !(column == 0 && item->data(0, kIconPlaceRole).toBool());
}

void ListView::setSortable(bool sortable) { tree(widget())->setSortingEnabled(sortable); }

void ListView::setCellSortValue(int row, int column, double value)
{
    if (QTreeWidgetItem *item = tree(widget())->topLevelItem(row))
        item->setData(column, kSortValueRole, value);
}

void ListView::sortByColumn(int column, bool ascending)
{
    tree(widget())->sortByColumn(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void ListView::clickHeader(int column)
{
    // The real press and release on the header section, so a test goes through Qt's own handling.
    QHeaderView *header = tree(widget())->header();
    if (column < 0 || column >= header->count())
        return;
    const QPointF at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2.0,
                     header->height() / 2.0);
    const QPointF global = header->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(header->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(header->viewport(), &release);
}

int ListView::sortColumn() const
{
    QTreeWidget *view = tree(widget());
    return view->isSortingEnabled() ? view->header()->sortIndicatorSection() : -1;
}

bool ListView::sortAscending() const { return tree(widget())->header()->sortIndicatorOrder() == Qt::AscendingOrder; }

} // namespace platform::ui
