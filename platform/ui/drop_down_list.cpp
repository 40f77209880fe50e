// The drop-down list over a non-editable QComboBox.
#include "platform/ui/drop_down_list.h"

#include "platform/ui/qt_bridge.h"

#include <QComboBox>

namespace platform::ui {

DropDownList::DropDownList(Control &parent, std::string_view name, Rect rect)
{
    auto *combo = new QComboBox;
    combo->setEditable(false);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    attach(combo, &parent, name, rect);
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [this](int index) {
        if (!settingItems_ && handler_ && index >= 0)
            handler_(index);
    });
}

void DropDownList::setItems(const std::vector<std::string> &items, int selected)
{
    auto *combo = static_cast<QComboBox *>(widget_);
    settingItems_ = true;
    combo->clear();
    for (const std::string &item : items)
        combo->addItem(toQString(item));
    combo->setCurrentIndex(selected >= 0 && selected < static_cast<int>(items.size()) ? selected : -1);
    settingItems_ = false;
}

std::vector<std::string> DropDownList::items() const
{
    auto *combo = static_cast<QComboBox *>(widget_);
    std::vector<std::string> out;
    for (int i = 0; i < combo->count(); ++i)
        out.push_back(fromQStringKeepingEveryCharacter(combo->itemText(i)));
    return out;
}

int DropDownList::selectedIndex() const { return static_cast<QComboBox *>(widget_)->currentIndex(); }

std::string DropDownList::caption() const
{
    const int index = selectedIndex();
    return index < 0 ? std::string() : fromQStringKeepingEveryCharacter(static_cast<QComboBox *>(widget_)->itemText(index));
}

void DropDownList::onChoose(std::function<void(int index)> handler) { handler_ = std::move(handler); }

void DropDownList::choose(int index)
{
    auto *combo = static_cast<QComboBox *>(widget_);
    if (index >= 0 && index < combo->count())
        combo->setCurrentIndex(index);
}

} // namespace platform::ui
