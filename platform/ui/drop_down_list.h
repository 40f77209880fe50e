// A drop-down list: a closed list of texts of which one (or none) is chosen, as the device selector of
// the device page uses it. Unlike ComboBox it takes no typed text.
#pragma once

#include "platform/ui/control.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

class DropDownList : public Control {
public:
    DropDownList(Control &parent, std::string_view name, Rect rect);

    // Replaces the items (GBK texts) and chooses `selected` (-1 or out of range: none), without
    // calling the choice handler: the program setting the list is not a user's choice.
    void setItems(const std::vector<std::string> &items, int selected);
    std::vector<std::string> items() const;
    // The chosen item's index, -1 when none is.
    int selectedIndex() const;
    // The chosen item's text, empty when none is.
    std::string caption() const override;

    // Called with the index when the user chooses an item (or a test calls choose()).
    void onChoose(std::function<void(int index)> handler);
    // Chooses item `index` as the user would: the handler runs when the choice changes.
    void choose(int index);

private:
    std::function<void(int)> handler_;
    bool settingItems_ = false;
};

} // namespace platform::ui
