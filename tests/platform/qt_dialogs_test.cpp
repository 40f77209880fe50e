// Qt's own dialogs speak the program's language: the colour picker of the personalisation page and
// the buttons Qt makes for dialogs come out in Chinese whatever the desktop's language is (the test
// runs with LANG=C). The colour picker is kept as a picture to look at.
#include "test_support.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(QtDialogs, TheColourPickerAndDialogButtonsAreInChinese)
{
    QColorDialog dialog;
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    QStringList texts;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        texts << label->text();
    for (const QPushButton *button : dialog.findChildren<QPushButton *>())
        texts << button->text();
    const QString all = texts.join(QLatin1Char('|'));
    EXPECT_TRUE(all.contains(QStringLiteral("基本颜色"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("Basic colors"))) << all.toStdString();

    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));

    std::filesystem::create_directories(testsupport::screenshotFolder());
    dialog.show();
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString(testsupport::screenshotFolder() + "/colour_picker.png")));
    dialog.close();
}

} // namespace
