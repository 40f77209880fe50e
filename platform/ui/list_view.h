// A list view in report style: columns with headers, rows of texts, an optional picture at the start
// of a cell (an app's icon), rows sortable by a click on a column header.
#pragma once

#include "platform/ui/control.h"

#include <string>
#include <vector>

namespace platform::ui {

class ListView : public Control {
public:
    ListView(Control &parent, std::string_view name, Rect rect);

    void addColumn(std::string_view header, int width);
    int columnCount() const;
    // Appends a row; missing cells are empty, extra cells are dropped. Returns its index (its place
    // until the next sort).
    int addRow(const std::vector<std::string> &cells);
    int rowCount() const;
    std::string cell(int row, int column) const;
    void setCell(int row, int column, std::string_view text);
    void removeRow(int row);
    void clear();
    // Index of the selected row, or -1.
    int selectedRow() const;
    void selectRow(int row);
    // Takes the keyboard focus, makes `row` the selected, current one and opens an edit field over its
    // caption (the first column). The edited text simply stays in the cell. Out-of-range rows: nothing.
    void beginCaptionEdit(int row);
    // The row whose caption is being edited, or -1.
    int captionEditRow() const;
    // Called when the left mouse button goes down on a row (after that row became the selected one).
    void onPress(std::function<void()> handler);
    // Called when a row is double-clicked or Enter is pressed on it (after it became the selected one).
    void onActivate(std::function<void()> handler);
    // As a double click on row would (tests).
    void activate(int row);
    // What a press on `row` does; for tests.
    void press(int row);

    // A key of the caller's own on a row (e.g. the record it shows): rows move when the list is
    // sorted, so a caller that keeps records finds its row by its key, not by its place.
    void setRowKey(int row, std::string_view key);
    std::string rowKey(int row) const;
    // The row carrying key, or -1.
    int rowOfKey(std::string_view key) const;

    // Pictures at the start of cells, all at pixels x pixels (the list's rows grow to fit). A row
    // without a picture in its first cell keeps the picture's place there, so every row's first text
    // starts at the same place.
    void setIconSize(int pixels);
    // Shows the picture (PNG, JPEG… bytes) at the start of the cell; empty bytes remove it. False
    // when the bytes are no picture (the cell is left as it was) or the cell does not exist.
    bool setCellIcon(int row, int column, const std::string &pictureBytes);
    bool hasCellIcon(int row, int column) const;

    // Sorting: once enabled, a click on a column header sorts the rows by that column, ascending; a
    // second click on the same header reverses the order. Rows added or changed later take their
    // place in the order. Texts compare without regard to case and with runs of digits by their value
    // ("2.1" before "10.2"); a cell given a sort value
    // (e.g. a size shown as "4.60 GB") compares by that number, before cells without one.
    void setSortable(bool sortable);
    void setCellSortValue(int row, int column, double value);
    // Sorts as clicks on column's header would leave it; column -1: unsorted from now on (the rows
    // stay where they are, new ones go at the end).
    void sortByColumn(int column, bool ascending);
    // As a click on column's header (tests).
    void clickHeader(int column);
    // The column the rows are sorted by (-1: none) and its direction.
    int sortColumn() const;
    bool sortAscending() const;

private:
    std::function<void()> pressHandler_;
    std::function<void()> activateHandler_;
};

} // namespace platform::ui
