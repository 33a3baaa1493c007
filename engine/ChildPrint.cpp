/*
 * Prints a protocol file by starting this same executable with "--print-protocol" and the path and
 * waiting for it. RegisterChildProtocolPrinter installs that as the protocol print hook, and the
 * result is "" on success or a message saying why printing did not finish.
 */
#include "engine/ChildPrint.h"

#include "core/Translate.h"
#include "engine/Protocol.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

namespace {
bool hasDisplay(const QProcessEnvironment& env)
{
    // A non-empty value in any of these variables counts as a display. QT_QPA_PLATFORM is among
    // them, so a platform the user already chose is kept.
    return !env.value(QStringLiteral("DISPLAY")).isEmpty() || !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()
           || !env.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty();
}
}  // namespace

QString PrintProtocolInChild(const QString& path)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!hasDisplay(env))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--print-protocol"), path});
    // The child gets five minutes. On timeout it is killed and waited for again before the generic
    // message is returned.
    if (!child.waitForFinished(5 * 60 * 1000)) {
        child.kill();
        child.waitForFinished();
        return fctTranslate(QStringLiteral("Der Druck wurde nicht beendet."));
    }
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        return {};
    // A child that fails may explain itself on standard output; that text, trimmed, becomes the
    // result, otherwise the generic message.
    const QString reason = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    return reason.isEmpty() ? fctTranslate(QStringLiteral("Der Druck wurde nicht beendet.")) : reason;
}

void RegisterChildProtocolPrinter()
{
    SetProtocolPrintHook([](const QString& path) { return PrintProtocolInChild(path); });
}
