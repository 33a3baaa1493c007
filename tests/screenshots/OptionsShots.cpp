/*
 * Fills the settings store and a one-row task table with sample values, then pictures the task,
 * global, behaviour, exclusion and e-mail option dialogs through the ShotSink that TESSARYN_SHOTS
 * passes in. The settings are all written before any dialog is built, so each dialog finds them
 * when it loads. Each dialog lives in its own block and is destroyed before the next one is built.
 * Several dialogs are pictured more than once: after a tab change, a reload of the list, a new
 * pattern text or a field check, so each saved name stands for one state.
 */
#include "Shots.h"

#include "core/AppState.h"
#include "core/Registry.h"
#include "core/Scramble.h"
#include "storage/ProgramTables.h"
#include "storage/TaskDocument.h"
#include "ui/frmBackupOptions.h"
#include "ui/frmEmailOptions.h"
#include "ui/frmExcludedFiles.h"
#include "ui/frmTaskOptionen.h"
#include "ui/frmVerhalten.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QTest>

TESSARYN_SHOTS(OptionsDialogs)
{
    // Settings key path under which every WriteText and WriteDword call below stores its value.
    const QString settings = SettingsKeyPath(QStringLiteral("Settings"));
    // The task table is replaced by an empty one, and its columns are appended before subRsAddNew
    // so that the new row has fields for the SetField and subSetTaskProperty calls to fill.
    TaskTable() = cRecordset();
    AppendTaskColumns(TaskTable());
    subRsAddNew();
    TaskTable().SetField(QStringLiteral("BackupFrom"), QStringLiteral("/home/anna/Dokumente/"));
    TaskTable().SetField(QStringLiteral("BackupTo"), QStringLiteral("/media/anna/USB-Platte/Sicherung/"));
    subSetTaskProperty(QStringLiteral("LOGMAIL"), QStringLiteral("2"));
    subSetTaskProperty(QStringLiteral("CHK"), QStringLiteral("1"));
    subSetTaskProperty(QStringLiteral("ANZ"), QStringLiteral("0"));
    TaskTable().SetField(QStringLiteral("BackupFrom"), QStringLiteral("/home/anna/bin/vorher.sh"));
    // Patterns added with the Excluded tag; the ExcludedFiles text written below holds further
    // patterns, each introduced by '|'.
    AddExclusionPattern(QStringLiteral("*.tmp"), true, ExclusionTag::Excluded);
    AddExclusionPattern(QStringLiteral("*/Cache/*"), true, ExclusionTag::Excluded);
    WriteText(glngSettingsRoot, settings, QStringLiteral("ExcludedFiles"), QStringLiteral("|*.tmp|/home/anna/Downloads/*"));
    WriteText(glngSettingsRoot, settings, QStringLiteral("DontSayFailuresAbout"), QStringLiteral("|/home/anna/.cache/*"));
    WriteText(glngSettingsRoot, settings, QStringLiteral("LogFileEmailTo"), QStringLiteral("anna@example.org"));
    WriteText(glngSettingsRoot, settings, QStringLiteral("SMTP"), QStringLiteral("smtp.example.org:587"));
    WriteText(glngSettingsRoot, settings, QStringLiteral("SMTPUser"), QStringLiteral("anna"));
    // SMTPAuth and LogFileEmail are written as numbers through WriteDword, not as text.
    WriteDword(glngSettingsRoot, settings, QStringLiteral("SMTPAuth"), 1);
    WriteDword(glngSettingsRoot, settings, QStringLiteral("LogFileEmail"), 1);
    // Passwords go through StoreScrambledPassword instead of WriteText, each under its own value
    // name.
    StoreScrambledPassword(QStringLiteral("SMTPPW"), QStringLiteral("geheim"));
    StoreScrambledPassword(QStringLiteral("FTPCRT"), QStringLiteral("geheim"));

    {
        // Built inside its own block, so the dialog's destructor runs before the next dialog is
        // pictured.
        frmTaskOptionen dialog;
        sink.save(&dialog, QStringLiteral("task-options"));
    }
    {
        frmBackupOptions dialog;
        // The key is passed to selectTab as written, but the picture name uses it trimmed, so the
        // third picture is named global-options-protokollierung.
        for (const char* key : {"allgemein", "encryption", "protokollierung "}) {
            dialog.selectTab(QString::fromLatin1(key));
            sink.save(&dialog, QStringLiteral("global-options-%1").arg(QString::fromLatin1(key).trimmed()));
        }
    }
    {
        frmVerhalten dialog;
        sink.save(&dialog, QStringLiteral("behaviour"));
    }
    {
        frmExcludedFiles dialog;
        sink.save(&dialog, QStringLiteral("exclusions-global"));
        // After the first picture, subLoadList(true) refills the same dialog, and the second
        // picture is saved under the task name.
        dialog.subLoadList(true);
        sink.save(&dialog, QStringLiteral("exclusions-task"));
    }
    {
        frmExcludedElement dialog;
        // The field is reached through findChild by its object name, and setText changes it before
        // each picture.
        dialog.findChild<QLineEdit*>(QStringLiteral("txtPattern"))->setText(QStringLiteral("/home"));
        sink.save(&dialog, QStringLiteral("exclusion-entry"));
        // This pattern holds '|', the character that separates entries in the ExcludedFiles text
        // above; the picture is saved as exclusion-entry-refused.
        dialog.findChild<QLineEdit*>(QStringLiteral("txtPattern"))->setText(QStringLiteral("*.a|*.b"));
        sink.save(&dialog, QStringLiteral("exclusion-entry-refused"));
    }
    {
        frmEmailOptions dialog;
        sink.save(&dialog, QStringLiteral("email-options"));
        // The same dialog object is reused for the extended and refused pictures, so each state
        // builds on the one before.
        dialog.setExpanded(true);
        sink.save(&dialog, QStringLiteral("email-options-extended"));
        // Port 70000 is above 65535, the largest TCP port; checkFields is called directly, so the
        // next picture shows how the dialog responds to it.
        dialog.findChild<QLineEdit*>(QStringLiteral("txtSMTP"))->setText(QStringLiteral("smtp.example.org:70000"));
        dialog.checkFields();
        sink.save(&dialog, QStringLiteral("email-options-refused"));
    }
}
