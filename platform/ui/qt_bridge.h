// Internal to the widget layer: conversions between the program's GBK texts / Windows colours and
// Qt's strings and colours.
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::ui {

QString toQString(std::string_view gbk);
std::string fromQString(const QString &text);
// For reading back text the program handed out (the clipboard): the code page's bytes for
// every character GBK has, GB18030's four-byte form for the rest, so a device text shown in Hangul or
// with an emoji reads back as the bytes it was shown from.
std::string fromQStringKeepingEveryCharacter(const QString &text);
QColor toQColor(uint32_t colour);
uint32_t fromQColor(const QColor &colour);

} // namespace platform::ui
