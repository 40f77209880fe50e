// The report list's pictures and sorting on the offscreen platform: a click on a header sorts by that
// column (texts without regard to case, digits by their value, sizes by their number), a second click reverses, rows added or
// changed later take their place, a caller finds its rows by their keys wherever they moved, and a
// cell shows a picture given as PNG bytes (bytes that are no picture are refused). Kept as a picture.
// A list filled, sorted and clicked while it is not shown (a page not opened yet) looks, once shown,
// exactly as one that was in sight all along.
#include "platform/ui/list_view.h"
#include "platform/ui/window.h"
#include "test_support.h"

#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace ui = platform::ui;

std::string pngOf(QColor colour)
{
    QImage image(96, 96, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::vector<std::string> keysInOrder(const ui::ListView &list)
{
    std::vector<std::string> keys;
    for (int row = 0; row < list.rowCount(); ++row)
        keys.push_back(list.rowKey(row));
    return keys;
}

struct ListViewTest : ::testing::Test {
    ui::Window window{"ListViewTest", 480, 260, "列表", static_cast<int>(ui::BorderStyle::Resizable)};
    ui::ListView list{window, "列表", {8, 8, 464, 244}};

    void SetUp() override
    {
        list.addColumn("名称", 160);
        list.addColumn("版本", 80);
        list.addColumn("大小", 100);
        // key, name, version, size text, size in bytes (-1: not known yet)
        const std::vector<std::tuple<std::string, std::string, std::string, std::string, double>> rows = {
            {"zoom", "Zoom", "5.10", "…", -1},
            {"wechat", "微信", "8.0", "4.60 GB", 4.6e9},
            {"kakao", "kakao", "10.2", "900.0 MB", 9.0e8},
            {"notes", "Notes", "2.1", "12.0 MB", 1.2e7},
        };
        for (const auto &[key, name, version, size, bytes] : rows) {
            const int row = list.addRow({name, version, size});
            list.setRowKey(row, key);
            if (bytes >= 0)
                list.setCellSortValue(row, 2, bytes);
        }
        window.show();
        testsupport::processEvents(std::chrono::milliseconds(50));
    }
};

TEST_F(ListViewTest, HeaderClicksSortAndReverseAndLaterRowsTakeTheirPlace)
{
    // Unsorted until asked: the order of adding, and clicks on a header do nothing yet.
    EXPECT_EQ(list.sortColumn(), -1);
    list.clickHeader(0);
    EXPECT_EQ(keysInOrder(list), (std::vector<std::string>{"zoom", "wechat", "kakao", "notes"}));

    list.setSortable(true);
    EXPECT_EQ(keysInOrder(list), (std::vector<std::string>{"zoom", "wechat", "kakao", "notes"}));
    struct Click {
        int column;
        bool ascending;
        std::vector<std::string> order;
    };
    const std::vector<Click> clicks = {
        {0, true, {"kakao", "notes", "zoom", "wechat"}},  // case aside; the Chinese name after ASCII
        {0, false, {"wechat", "zoom", "notes", "kakao"}}, // the same header again: reversed
        {2, true, {"notes", "kakao", "wechat", "zoom"}},  // by bytes, not by text; unknown size last
        {2, false, {"zoom", "wechat", "kakao", "notes"}},
        {1, true, {"notes", "zoom", "wechat", "kakao"}},  // a new header starts ascending; 10.2 after 8.0
    };
    for (const Click &click : clicks) {
        SCOPED_TRACE(click.column);
        list.clickHeader(click.column);
        EXPECT_EQ(list.sortColumn(), click.column);
        EXPECT_EQ(list.sortAscending(), click.ascending);
        EXPECT_EQ(keysInOrder(list), click.order);
    }

    // By size again; a size that becomes known and a row added later move into place.
    list.sortByColumn(2, true);
    list.setCell(list.rowOfKey("zoom"), 2, "1.0 MB");
    list.setCellSortValue(list.rowOfKey("zoom"), 2, 1.0e6);
    const int added = list.addRow({"Maps", "1.0", "50.0 MB"});
    list.setRowKey(added, "maps");
    list.setCellSortValue(added, 2, 5.0e7);
    testsupport::processEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(keysInOrder(list), (std::vector<std::string>{"zoom", "notes", "maps", "kakao", "wechat"}));
    for (const std::string key : {"zoom", "notes", "maps", "kakao", "wechat"}) {
        const int row = list.rowOfKey(key);
        ASSERT_GE(row, 0) << key;
        EXPECT_EQ(list.rowKey(row), key);
    }
    EXPECT_EQ(list.cell(list.rowOfKey("wechat"), 0), "微信");
    EXPECT_EQ(list.rowOfKey("absent"), -1);
}

// The first dark pixel of a row's first cell (its text; the pictures here are light).
int textStart(const QImage &image, const QRect &row)
{
    for (int x = row.left(); x <= row.right(); ++x)
        for (int y = row.top(); y <= row.bottom(); ++y)
            if (qGray(image.pixel(x, y)) < 100)
                return x;
    return -1;
}

// Pictures come one by one after the rows: a row whose picture has not come yet (or was removed)
// starts its name where the rows with one do, and is as high, so nothing moves when it comes.
TEST_F(ListViewTest, RowsWithoutAPictureKeepItsPlace)
{
    list.setIconSize(24);
    const std::string light = pngOf(QColor(250, 220, 0));
    ASSERT_TRUE(list.setCellIcon(list.rowOfKey("wechat"), 0, light));
    ASSERT_TRUE(list.setCellIcon(list.rowOfKey("notes"), 0, light));
    ASSERT_TRUE(list.setCellIcon(list.rowOfKey("notes"), 0, ""));
    const int added = list.addRow({"Maps", "1.0", "50.0 MB"});
    EXPECT_FALSE(list.hasCellIcon(list.rowOfKey("notes"), 0));
    EXPECT_FALSE(list.hasCellIcon(added, 0));
    for (int row = 0; row < list.rowCount(); ++row)
        list.setCell(row, 0, "名称"); // the same first glyph everywhere

    window.show();
    testsupport::processEvents(std::chrono::milliseconds(50));
    auto *view = qobject_cast<QTreeWidget *>(list.widget());
    ASSERT_NE(view, nullptr);
    const QImage image = view->viewport()->grab().toImage();
    const auto rowRect = [&](int row) {
        QRect r = view->visualItemRect(view->topLevelItem(row));
        r.setWidth(view->columnWidth(0));
        return r;
    };
    const QRect withPicture = rowRect(list.rowOfKey("wechat"));
    for (const int row : {list.rowOfKey("zoom"), list.rowOfKey("notes"), added}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(rowRect(row).height(), withPicture.height());
        EXPECT_EQ(textStart(image, rowRect(row)), textStart(image, withPicture));
    }
    EXPECT_GT(textStart(image, withPicture), withPicture.left() + 24);
}

TEST_F(ListViewTest, CellsShowPicturesGivenAsBytes)
{
    list.setIconSize(24);
    EXPECT_TRUE(list.setCellIcon(list.rowOfKey("wechat"), 0, pngOf(QColor(40, 180, 60))));
    EXPECT_TRUE(list.setCellIcon(list.rowOfKey("kakao"), 0, pngOf(QColor(250, 220, 0))));
    EXPECT_TRUE(list.hasCellIcon(list.rowOfKey("wechat"), 0));
    EXPECT_FALSE(list.hasCellIcon(list.rowOfKey("wechat"), 1));
    EXPECT_FALSE(list.hasCellIcon(list.rowOfKey("zoom"), 0));

    struct Refused {
        int row, column;
        std::string bytes;
    };
    for (const Refused &r : std::vector<Refused>{{list.rowOfKey("zoom"), 0, "not a picture"},
                                                 {list.rowOfKey("zoom"), 0, pngOf(Qt::red).substr(0, 40)},
                                                 {99, 0, pngOf(Qt::red)},
                                                 {0, 7, pngOf(Qt::red)}}) {
        EXPECT_FALSE(list.setCellIcon(r.row, r.column, r.bytes));
        EXPECT_FALSE(list.hasCellIcon(list.rowOfKey("zoom"), 0));
    }
    // The picture stays with its row when the rows move.
    list.setSortable(true);
    list.clickHeader(0);
    EXPECT_TRUE(list.hasCellIcon(list.rowOfKey("wechat"), 0));
    EXPECT_TRUE(list.hasCellIcon(list.rowOfKey("kakao"), 0));
    testsupport::processEvents(std::chrono::milliseconds(50));
    EXPECT_TRUE(testsupport::renderToPng(window, testsupport::screenshotFolder() + "/list-view-icons.png"));

    EXPECT_TRUE(list.setCellIcon(list.rowOfKey("kakao"), 0, ""));
    EXPECT_FALSE(list.hasCellIcon(list.rowOfKey("kakao"), 0));
}

TEST(ListViewUnseen, FilledWhileHiddenItShowsAsOneFilledInSight)
{
    // The same list twice: one filled in sight, one filled, sorted and clicked before its window
    // ever showed (events handled meanwhile, as on a page nobody has opened).
    struct Shown {
        ui::Window window{"ListViewUnseen", 360, 200, "列表", static_cast<int>(ui::BorderStyle::Fixed)};
        ui::ListView list{window, "列表", {8, 8, 344, 184}};
        void fill()
        {
            list.addColumn("设备信息", 200);
            list.addColumn("值", 60);
            for (const char *name : {"序列号", "IMEI", "型号", "系统版本", "电池", "储存", "激活状态", "名称", "颜色",
                                     "地区", "基带", "蓝牙", "无线局域网"})
                list.addRow({name, "1"});
            list.setSortable(true);
            list.clickHeader(0);
        }
    } inSight, unseen;
    inSight.window.show();
    testsupport::processEvents(std::chrono::milliseconds(30));
    inSight.fill();
    unseen.fill();
    testsupport::processEvents(std::chrono::milliseconds(30));
    ASSERT_EQ(unseen.list.rowCount(), inSight.list.rowCount());
    for (int row = 0; row < inSight.list.rowCount(); ++row)
        EXPECT_EQ(unseen.list.cell(row, 0), inSight.list.cell(row, 0));
    EXPECT_EQ(unseen.list.sortColumn(), 0);
    // Each taken while its window is the active one and without the keyboard focus, which the list
    // shown last takes (with a frame around its current row).
    inSight.list.widget()->clearFocus();
    const QImage seen = inSight.window.widget()->grab().toImage();
    unseen.window.show();
    testsupport::processEvents(std::chrono::milliseconds(30));
    unseen.list.widget()->clearFocus();
    const QImage late = unseen.window.widget()->grab().toImage();
    ASSERT_EQ(seen.size(), late.size());
    EXPECT_TRUE(seen == late) << "the list filled while hidden looks different once shown";
}

} // namespace
