// Entry point of the one executable: settings commands, --help and
// --version, then start-up in the mode the command line chooses.

#include "core/AppState.h"
#include "app/CheckCommand.h"
#include "app/CommandLine.h"
#include "app/ConfigCommand.h"
#include "app/GuiModule.h"
#include "app/RestoreCommand.h"
#include "engine/ChildPrint.h"
#include "core/Messages.h"
#include "core/Registry.h"
#include "app/Startup.h"
#include "core/Translate.h"
#include "app/ElementCommand.h"
#include "app/ExcludeCommand.h"
#include "app/TaskCommand.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {
bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
           || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// The settings hive without moving anything between scopes.
void selectSettingsHive()
{
    const long mode = ReadDword(Hive::LocalMachine, QString::fromLatin1(kMachineKey), QStringLiteral("runasservice"), 0);
    gblnServiceMode = mode == 1 || mode == 2;
    glngSettingsRoot = gblnServiceMode ? Hive::LocalMachine : Hive::CurrentUser;
}

// Loads the windows module's entry point; without it the program cannot
// show a window or print, and says why on the stream given.
void* guiFunction(const char* symbol, std::FILE* out)
{
    QString why;
    void* f = LoadGuiFunction(symbol, &why);
    if (!f)
        std::fprintf(out, "tessaryn: the windows module cannot be loaded: %s\n", why.toLocal8Bit().constData());
    return f;
}
}  // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    if (!args.isEmpty() && args.first() == QLatin1String("--config")) {
        QCoreApplication app(argc, argv);
        selectSettingsHive();
        SetApplicationTitle(QString::fromLatin1(kProductTitle));
        QTextStream out(stdout), err(stderr);
        return RunConfigCommand(args.mid(1), out, err);
    }

    // "TASK --task ...": a task's options without a screen.
    if (args.size() >= 2 && args.at(1) == QLatin1String("--task")) {
        QCoreApplication app(argc, argv);
        selectSettingsHive();
        SetApplicationTitle(QString::fromLatin1(kProductTitle));
        gblnUnattended = true;
        QTextStream out(stdout), err(stderr);
        return RunTaskCommand(WithTaskExtension(args.first()), args.mid(2), out, err);
    }

    // "TASK --element ...": a task's elements without a screen.
    if (args.size() >= 2 && args.at(1) == QLatin1String("--element")) {
        QCoreApplication app(argc, argv);
        selectSettingsHive();
        SetApplicationTitle(QString::fromLatin1(kProductTitle));
        LoadLanguage();
        gblnUnattended = true;
        QTextStream out(stdout), err(stderr);
        return RunElementCommand(WithTaskExtension(args.first()), args.mid(2), stdin, out, err);
    }

    // "TASK --exclude ...": a task's exclusion lists without a screen.
    if (args.size() >= 2 && args.at(1) == QLatin1String("--exclude")) {
        QCoreApplication app(argc, argv);
        selectSettingsHive();
        SetApplicationTitle(QString::fromLatin1(kProductTitle));
        LoadLanguage();
        gblnUnattended = true;
        QTextStream out(stdout), err(stderr);
        return RunExcludeCommand(WithTaskExtension(args.first()), args.mid(2), out, err);
    }

    // "TASK --check ...": checks a task's backup without a screen.
    if (args.size() >= 2 && args.at(1) == QLatin1String("--check")) {
        QCoreApplication app(argc, argv);
        selectSettingsHive();
        SetApplicationTitle(QString::fromLatin1(kProductTitle));
        LoadLanguage();
        gblnUnattended = true;
        QTextStream err(stderr);
        return RunCheckCommand(WithTaskExtension(args.first()), args.mid(2), stdin, err);
    }

    // Restoring without a screen: "--restore SOURCE TARGET ..." and
    // "TASK --restore TARGET ...".
    const bool restore = !args.isEmpty() && args.first() == QLatin1String("--restore");
    if (restore || (args.size() >= 2 && args.at(1) == QLatin1String("--restore"))) {
        QCoreApplication app(argc, argv);
        selectSettingsHive();
        SetApplicationTitle(QString::fromLatin1(kProductTitle));
        LoadLanguage();
        gblnUnattended = true;
        QTextStream out(stdout), err(stderr);
        if (restore)
            return RunRestoreCommand(args.mid(1), stdin, out, err);
        return RunTaskRestoreCommand(WithTaskExtension(args.first()), args.mid(2), stdin, out, err);
    }

    // The child process that prints a protocol for a run without windows; it
    // reports a failure on standard output, where the parent reads it.
    if (args.size() == 2 && args.first() == QLatin1String("--print-protocol")) {
        auto print = reinterpret_cast<GuiPrintFunction>(guiFunction(kGuiPrintSymbol, stdout));
        return print ? print(argc, argv, args.at(1)) : 1;
    }

    const CommandLineOptions options = InterpretCommandLine(args);
    if (options.help) {
        std::fputs(qPrintable(CommandLineHelp()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("tessaryn %s\n", TESSARYN_VERSION);
        return 0;
    }

    // Unattended runs, adding with /close and the installer's calls never
    // need a display; the main window and the notification icon do.
    const bool headless = options.start || (options.add && options.close) || options.uninstall || options.svcinit;
    if (!headless && hasDisplay()) {
        auto run = reinterpret_cast<GuiRunFunction>(guiFunction(kGuiRunSymbol, stderr));
        return run ? run(argc, argv, args, &Main) : 1;
    }
    QCoreApplication app(argc, argv);
    RegisterChildProtocolPrinter();
    return Main(args, nullptr);
}
