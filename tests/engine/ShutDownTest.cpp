/*
 * Tests subBackupAndShutDown with a FakePower in place of the power control and a TestInteraction
 * giving one answer to every question. With no task element it returns false after one message;
 * with an element it does nothing on No, and on Yes saves the changed task to gsTaskPath, copies
 * the source, powers off once and sets gblnEnding.
 */
#include "core/AppState.h"
#include "engine/BackupRun.h"
#include "engine/ShutDown.h"
#include "storage/TaskDocument.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {
// Registers itself with SetPowerControl while it lives and counts powerOff calls, reporting each
// as done.
class FakePower : public PowerControl {
public:
    FakePower() { SetPowerControl(this); }
    ~FakePower() override { SetPowerControl(nullptr); }
    bool powerOff() override
    {
        ++calls;
        return true;
    }
    int calls = 0;
};
}  // namespace

TEST(ShutDown, BacksUpThenPowersOffOnlyWhenConfirmed)
{
    TempHome home;
    OpenTaskScope openTask;
    // gblnEnding is process-wide and the confirmed run sets it, so its value is kept here and
    // restored at the end.
    const bool wasEnding = gblnEnding;
    FakePower power;
    {
        TestInteraction ui(Msg::Yes);
        BackupRun run;
        EXPECT_FALSE(subBackupAndShutDown(run));  // nothing to back up
        EXPECT_EQ(ui.calls.size(), 1u);
    }
    const QString src = home.file(QStringLiteral("src/"));
    WriteWholeFile(src + QStringLiteral("a.txt"), "alpha");
    subRsAddNew();
    TaskTable().SetField(QStringLiteral("BackupFrom"), src);
    TaskTable().SetField(QStringLiteral("BackupTo"), home.file(QStringLiteral("dst/")));
    gsTaskPath = home.file(QStringLiteral("task.qvb"));
    mblnChanged = true;
    {
        TestInteraction ui(Msg::No);
        BackupRun run;
        EXPECT_FALSE(subBackupAndShutDown(run));
        EXPECT_EQ(power.calls, 0);
        EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("dst/a.txt"))));
    }
    {
        TestInteraction ui(Msg::Yes);  // "sure?" Yes; "changes are saved" is OK/Cancel, answered Yes → not Cancel
        BackupRun run;
        EXPECT_TRUE(subBackupAndShutDown(run));
        EXPECT_EQ(power.calls, 1);
        EXPECT_TRUE(QFileInfo::exists(gsTaskPath));  // saved first
        EXPECT_EQ(ReadWholeFile(home.file(QStringLiteral("dst/a.txt"))), QByteArray("alpha"));
        EXPECT_TRUE(gblnEnding);
    }
    gblnEnding = wasEnding;
}
