#include "core/AppState.h"
#include "core/Registry.h"
#include "core/widgets/RememberTextBox.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTemporaryDir>

namespace {
// A fresh settings store for one test.
class FreshHome {
public:
    FreshHome() : previous_(qgetenv("TESSARYN_HOME")) { qputenv("TESSARYN_HOME", dir_.path().toUtf8()); }
    ~FreshHome() { qputenv("TESSARYN_HOME", previous_); }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
};

QString stored(const QString& control)
{
    return ReadText(glngSettingsRoot, SettingsKeyPath(), QStringLiteral("TextBoxValue.") + control,
                    QStringLiteral("<none>"));
}
}  // namespace

TEST(RememberTextBoxTest, StoresTextAndFillsAnEmptyBox)
{
    FreshHome home;
    QLineEdit box;
    box.setObjectName(QStringLiteral("txtRestorePath"));

    // Nothing stored yet: the default.
    RememberTextBox(&box, QStringLiteral("/home/anna"));
    EXPECT_EQ(box.text(), QStringLiteral("/home/anna"));
    EXPECT_EQ(stored(QStringLiteral("txtRestorePath")), QStringLiteral("<none>"));

    // Text in the box is remembered, under the control's name.
    box.setText(QStringLiteral("/media/anna/USB/Wiederherstellung"));
    RememberTextBox(&box, QStringLiteral("/home/anna"));
    EXPECT_EQ(stored(QStringLiteral("txtRestorePath")), QStringLiteral("/media/anna/USB/Wiederherstellung"));

    // A new, empty box of the same name gets it back instead of the default.
    QLineEdit next;
    next.setObjectName(QStringLiteral("txtRestorePath"));
    RememberTextBox(&next, QStringLiteral("/home/anna"));
    EXPECT_EQ(next.text(), QStringLiteral("/media/anna/USB/Wiederherstellung"));

    // Another control does not see it.
    QLineEdit other;
    other.setObjectName(QStringLiteral("txtOther"));
    RememberTextBox(&other, QStringLiteral("default"));
    EXPECT_EQ(other.text(), QStringLiteral("default"));
}

TEST(RememberTextBoxTest, BoxWithoutNameIsLeftAlone)
{
    FreshHome home;
    QLineEdit box;
    box.setText(QStringLiteral("x"));
    RememberTextBox(&box, QStringLiteral("d"));
    QLineEdit empty;
    RememberTextBox(&empty, QStringLiteral("d"));
    EXPECT_EQ(empty.text(), QString());
    EXPECT_EQ(stored(QString()), QStringLiteral("<none>"));
    RememberTextBox(nullptr, QStringLiteral("d"));
}
