// The volume-name question: "Ja" gives the label, "Nein" nothing, and the
// box "&Diese Meldung nicht mehr zeigen" switches the question off.

#include "core/AppState.h"
#include "core/Registry.h"
#include "fs/Destinations.h"
#include "ui/frmOptionLaufwerksname.h"

#include "TestSupport.h"
#include "WindowWaits.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

TEST(frmOptionLaufwerksname, AnswersAndTheSwitchOff)
{
    TempHome home;
    // Three rounds in this order: Yes returns the label, No returns nothing, and No with the box
    // ticked also switches the question off; that round comes last because every round first
    // expects the question to be on.
    const struct {
        const char* button;
        bool dontShow;
        const char* result;
    } cases[] = {{"cmdYes", false, "STICK"}, {"cmdNo", false, ""}, {"cmdNo", true, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        EXPECT_TRUE(fctAskForVolumeName());
        QString text, name;
        // The callback reads the label and the name field from the shown dialog and, in the
        // switch-off round, ticks the box by focusing it and pressing Space.
        clickWhenShown(QStringLiteral("frmOptionLaufwerksname"), QLatin1String(c.button), [&](QWidget* w) {
            text = w->findChild<QLabel*>(QStringLiteral("lblText"))->text();
            name = w->findChild<QLineEdit*>(QStringLiteral("txtName"))->text();
            if (c.dontShow) {
                auto* box = w->findChild<QCheckBox*>(QStringLiteral("chkDontShow"));
                box->setFocus();
                QTest::keyClick(box, Qt::Key_Space);
            }
        });
        frmOptionLaufwerksname dialog;
        EXPECT_EQ(dialog.fctShowDialog(QStringLiteral("/media/anna/STICK"), QStringLiteral("STICK")),
                  QLatin1String(c.result));
        // The question must name the mount path, and the name field must start filled with the
        // given label.
        EXPECT_TRUE(text.contains(QStringLiteral("/media/anna/STICK"))) << text.toStdString();
        EXPECT_EQ(name, QStringLiteral("STICK"));
        // Only the round that ticked the box leaves the question switched off afterwards.
        EXPECT_EQ(fctAskForVolumeName(), !c.dontShow);
    }
}
