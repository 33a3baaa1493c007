/*
 * Routes messages and user questions. fctShowMessage first checks for an installed RunMessageSink;
 * if there is one, the message becomes a RunMessage and the default answer is returned without
 * asking anyone. Otherwise CurrentInteraction picks the interaction bound to the thread, then the
 * process-wide one, then the console fallback. The state is shared through atomic pointers for the
 * interaction and the sink, a thread_local pointer for per-thread binding, a mutex-guarded print
 * hook, and an atomic counter for changes to the don't-say list.
 */
#include "core/Messages.h"

#include "core/AppState.h"
#include "core/Translate.h"

#include <QAtomicPointer>
#include <QMutex>

#include <atomic>
#include <cstdio>

namespace {
ConsoleInteraction consoleInteraction;
QAtomicPointer<Interaction> installedInteraction;
// thread_local, so a binding made on one thread is invisible to the others.
thread_local Interaction* threadInteraction = nullptr;
QAtomicPointer<RunMessageSink> installedSink;
std::atomic<int> dontSayGeneration{0};

QMutex printHookMutex;
// A function-local static is built on first use, always before any access under printHookMutex.
ProtocolPrintHook& printHook()
{
    static ProtocolPrintHook hook;
    return hook;
}

QString flatten(QString text)
{
    // "\r\n" is replaced first, so a Windows line break becomes one blank rather than two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}
}  // namespace

Msg::Answer ConsoleInteraction::messageBox(const QString& text, int buttons, const QString& title,
                                           Msg::Answer defaultAnswer)
{
    const char* kind = "";
    // The whole icon value is compared, so Exclamation (48) does not match Critical (16); Question
    // and Information get no prefix.
    switch (buttons & Msg::IconMask) {
    case Msg::Critical: kind = "error: "; break;
    case Msg::Exclamation: kind = "warning: "; break;
    default: break;
    }
    std::fprintf(stderr, "%s: %s%s\n", qPrintable(title.isEmpty() ? ApplicationTitle() : title), kind,
                 qPrintable(text));
    // Nothing is read from the console; the default answer always counts.
    return defaultAnswer;
}

void SetInteraction(Interaction* interaction)
{
    // The release store pairs with the acquire load in CurrentInteraction, so another thread sees
    // a fully built interaction.
    installedInteraction.storeRelease(interaction);
}

Interaction& CurrentInteraction()
{
    if (threadInteraction)
        return *threadInteraction;
    Interaction* i = installedInteraction.loadAcquire();
    return i ? *i : consoleInteraction;
}

ThreadInteraction::ThreadInteraction(Interaction* interaction) : previous_(threadInteraction)
{
    threadInteraction = interaction;
}

ThreadInteraction::~ThreadInteraction()
{
    threadInteraction = previous_;
}

QString Interaction::printProtocol(const QString& protocolPath)
{
    return PrintWithProtocolPrintHook(protocolPath);
}

void SetProtocolPrintHook(ProtocolPrintHook hook)
{
    QMutexLocker lock(&printHookMutex);
    printHook() = std::move(hook);
}

QString PrintWithProtocolPrintHook(const QString& protocolPath)
{
    // The hook is copied under the lock and called outside it, so a long print does not block
    // SetProtocolPrintHook.
    ProtocolPrintHook hook;
    {
        QMutexLocker lock(&printHookMutex);
        hook = printHook();
    }
    return hook ? hook(protocolPath) : fctTranslate(QStringLiteral("Es ist kein Drucker verfügbar."));
}

void DontSayListChanged()
{
    ++dontSayGeneration;
}

int DontSayListGeneration()
{
    return dontSayGeneration.load();
}

void SetRunMessageSink(RunMessageSink* sink)
{
    installedSink.storeRelease(sink);
}

RunMessageSink* CurrentRunMessageSink()
{
    return installedSink.loadAcquire();
}

bool BackupIsRunning()
{
    return CurrentRunMessageSink() != nullptr;
}

int fctShowMessage(const QString& text, int buttons, const QString& title, const QString& backupItem,
                   const QString& protocolText, int defaultAnswer, bool warnUnattended, int messageType,
                   std::shared_ptr<MessageFile> backupFile)
{
    if (RunMessageSink* sink = CurrentRunMessageSink()) {
        RunMessage m;
        m.time = QDateTime::currentDateTime();
        m.entryText = protocolText.isEmpty() ? text : protocolText;
        m.text = flatten(m.entryText);
        const int icon = buttons & Msg::IconMask;
        // Stop (16) and question (32) bits: stop, question and exclamation count.
        m.countsAsError = (warnUnattended && gblnUnattended) || (icon & 16) || (icon & 32);
        if (icon & 16)
            m.symbol = RunMessage::Symbol::Stop;
        else if ((icon & 64) || (icon & 32))
            m.symbol = RunMessage::Symbol::Information;
        else
            m.symbol = RunMessage::Symbol::Attention;
        m.backupItem = backupItem;
        m.warnUnattended = warnUnattended;
        m.buttons = buttons;
        m.messageType = messageType;
        m.backupFile = std::move(backupFile);
        m.answer = defaultAnswer;
        sink->runMessage(m);
        // The caller gets the default answer at once; the sink cannot change it.
        return defaultAnswer;
    }
    // With no title, this path shows the translated product name, while the console falls back to
    // ApplicationTitle only when it receives an empty title.
    const QString shownTitle = title.isEmpty() ? fctTranslate(QStringLiteral("%Productname%")) : title;
    return CurrentInteraction().messageBox(text, buttons, shownTitle, static_cast<Msg::Answer>(defaultAnswer));
}

void subShowError(const QString& procedureName, long errorNumber, const QString& description)
{
    try {
        QString text;
        if (!procedureName.isEmpty())
            text = fctTranslate(QStringLiteral("Fehler in ")) + procedureName + QStringLiteral(": [")
                   + QString::number(errorNumber) + QStringLiteral("] ") + description;
        else
            text = fctTranslate(QStringLiteral("Der Fehler ")) + QString::number(errorNumber)
                   + fctTranslate(QStringLiteral(" ist aufgetreten: ")) + description;
        fctShowMessage(text, Msg::OKOnly | Msg::Critical);
    } catch (...) {
        // An error while showing an error is ignored: there is nobody left to tell.
    }
}

void LogError(const QString& procedureName, long errorNumber, const QString& description)
{
    // Only standard error is written; no interaction or sink is involved.
    std::fprintf(stderr, "tessaryn: %s: [%ld] %s\n", qPrintable(procedureName), errorNumber,
                 qPrintable(description));
}
