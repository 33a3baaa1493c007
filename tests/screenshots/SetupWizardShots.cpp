/*
 * Steps the FTP account wizard and the website wizard through their pages by clicking buttons and
 * filling in fields found by object name, picturing each page, a refused input and a connection
 * check in progress. A local QTcpServer that accepts connections but never answers keeps a check
 * busy long enough to be pictured; the check is then cancelled and the test waits for it to end.
 * The website wizard's FTP page is then checked against an FtpTestServer. The later pages are
 * pictured only if that check brings the wizard to step 20; otherwise one picture records where it
 * stopped.
 */
#include "Shots.h"

#include "core/AppState.h"
#include "core/Registry.h"
#include "ui/frmAssistentFTPZugang.h"
#include "ui/frmAssistentMySQLBackupSetup.h"

#include "remote/FtpTestServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTcpServer>
#include <QThread>

namespace {

// Clicks the button with this object name; if there is no such button, nothing happens and only
// the pictures show that a step was missed.
void pressNamed(QWidget* w, const char* name)
{
    if (auto* b = w->findChild<QAbstractButton*>(QString::fromLatin1(name)))
        b->click();
}

// Sets the text of a line edit with this name or, if there is none, the current text of a combo
// box with it; if neither exists, the call does nothing.
void typeNamed(QWidget* w, const char* name, const QString& text)
{
    if (auto* e = w->findChild<QLineEdit*>(QString::fromLatin1(name)))
        e->setText(text);
    else if (auto* c = w->findChild<QComboBox*>(QString::fromLatin1(name)))
        c->setCurrentText(text);
}

// Runs the event loop until done() returns true or ms milliseconds have passed; done is checked
// before every round, so a condition that is already true returns at once.
void serveUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        // Each round handles events for up to 10 ms and then sleeps 2 ms; the wizard's network
        // replies and timers are served here.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

}  // namespace

TESSARYN_SHOTS(SetupWizards)
{
    QTcpServer silent;  // a server that never answers: the busy state
    // listen() without a port picks a free one, which serverPort() reads back for the host text.
    silent.listen(QHostAddress::LocalHost);
    const QString silentHost = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());

    // The FTP account wizard: its three steps, a wrong port said at the
    // field, and a connection test in progress.
    WriteText(glngSettingsRoot, SettingsKeyPath(QStringLiteral("Settings")), QStringLiteral("AccountUrl"),
              QStringLiteral("https://www.example.org/konto"));
    {
        frmAssistentFTPZugang w;
        sink.save(&w, QStringLiteral("frmAssistentFTPZugang-1"));
        pressNamed(&w, "cmdNext");
        sink.save(&w, QStringLiteral("frmAssistentFTPZugang-2"));
        // Back to step 1 to choose the existing-account option, so the next Next leads to the page
        // with the host fields.
        pressNamed(&w, "cmdBack");
        pressNamed(&w, "optStep1BestehendesVerwenden");
        pressNamed(&w, "cmdNext");
        // 99999 is above 65535, the largest TCP port, so the following Next is refused at this
        // field.
        typeNamed(&w, "txtStep3HostName", QStringLiteral("ftp.example.org:99999"));
        typeNamed(&w, "txtStep3BenutzerName", QStringLiteral("web1"));
        typeNamed(&w, "txtStep3Passwort", QStringLiteral("geheim"));
        typeNamed(&w, "txtRemoteDirectory", QStringLiteral("sicherung"));
        sink.save(&w, QStringLiteral("frmAssistentFTPZugang-3"));
        pressNamed(&w, "cmdNext");
        sink.save(&w, QStringLiteral("frmAssistentFTPZugang-3-error"));
        typeNamed(&w, "txtStep3HostName", silentHost);
        pressNamed(&w, "cmdNext");
        // The condition is never true, so this only runs events for 200 ms, letting the test start
        // and show its busy state.
        serveUntil([] { return false; }, 200);
        sink.save(&w, QStringLiteral("frmAssistentFTPZugang-3-testing"));
        // The test is cancelled, and the wizard is given up to 5 s to leave its testing state
        // before it is closed.
        pressNamed(&w, "cmdCancelTest");
        serveUntil([&] { return !w.isTesting(); }, 5000);
        w.close();
    }

    // The website wizard: its four steps (the FTP step checked against a
    // real server), a check in progress and a wrong address.
    FtpTestServer server;
    {
        frmAssistentMySQLBackupSetup w;
        sink.save(&w, QStringLiteral("frmAssistentMySQLBackupSetup-05"));
        // Both check boxes are clicked, which toggles them, before the first page is left.
        pressNamed(&w, "chkWebsite");
        pressNamed(&w, "chkDatenbank");
        pressNamed(&w, "cmdNext");
        sink.save(&w, QStringLiteral("frmAssistentMySQLBackupSetup-10"));
        // The silent server is used first, so the FTP check hangs and can be pictured in progress.
        typeNamed(&w, "txtFTPServername", silentHost);
        typeNamed(&w, "txtFTPUserName", QStringLiteral("web1"));
        typeNamed(&w, "txtFTPPassword", QStringLiteral("geheim"));
        typeNamed(&w, "txtFTPInitialDirectory", QStringLiteral("public_html"));
        pressNamed(&w, "cmdNext");
        serveUntil([] { return false; }, 200);
        sink.save(&w, QStringLiteral("frmAssistentMySQLBackupSetup-10-checking"));
        pressNamed(&w, "cmdCancelTest");
        serveUntil([&] { return !w.isChecking(); }, 5000);
        // The second try uses the FtpTestServer's port, user and password, with an empty start
        // folder.
        typeNamed(&w, "txtFTPServername", QStringLiteral("127.0.0.1:%1").arg(server.port()));
        typeNamed(&w, "txtFTPUserName", server.options().user);
        typeNamed(&w, "txtFTPPassword", server.options().password);
        typeNamed(&w, "txtFTPInitialDirectory", QString());
        typeNamed(&w, "txtURL", QStringLiteral("https://www.example.org/"));
        pressNamed(&w, "cmdNext");
        // Up to 10 s for the check against a real server; step() then shows whether the wizard
        // moved on.
        serveUntil([&] { return !w.isChecking(); }, 10000);
        // Step 20 is reached only after the FTP check succeeds; otherwise a picture named
        // not-reached is saved instead of the later pages, and the group goes on.
        if (w.step() == 20) {
            typeNamed(&w, "txtDatabaseName", QStringLiteral("shop"));
            typeNamed(&w, "txtDBUsername", QStringLiteral("shop"));
            typeNamed(&w, "txtDBPassword", QStringLiteral("geheim"));
            sink.save(&w, QStringLiteral("frmAssistentMySQLBackupSetup-20"));
            pressNamed(&w, "cmdNext");
            // An address without a scheme is entered before pressing Next, so the refusal can be
            // pictured as the -30-error state.
            typeNamed(&w, "txtURL", QStringLiteral("www.example.org"));
            sink.save(&w, QStringLiteral("frmAssistentMySQLBackupSetup-30"));
            pressNamed(&w, "cmdNext");
            sink.save(&w, QStringLiteral("frmAssistentMySQLBackupSetup-30-error"));
        } else {
            sink.save(&w, QStringLiteral("frmAssistentMySQLBackupSetup-20-not-reached"));
        }
        w.close();
    }
}
