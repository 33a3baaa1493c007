/*
 * Works out the program's file and folder paths. TessarynHome reads TESSARYN_HOME, and when it is
 * set every helper builds on it; otherwise the paths are /var/lib/tessaryn/ for the machine and
 * Qt's standard user locations for the user. AppDataFolder switches to the all-users folder in
 * service mode, and DataFolder, TaskFolder and TapeIndexFolder build on it, while ProtocolFolder
 * first reads the LogfilePath setting. ProgramFolder derives the data folder from where the
 * executable lies. withSlash makes every folder end with "/", so callers can append names
 * directly.
 */
#include "core/Folders.h"

#include "core/SettingsTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QString homeSub(const char* sub)
{
    // Example: with H set, homeSub("common") gives H + "common/".
    return withSlash(TessarynHome() + QLatin1String(sub));
}

const char* const kMachineRoot = "/var/lib/tessaryn/";
}  // namespace

QString TessarynHome()
{
    QString home = qEnvironmentVariable("TESSARYN_HOME");
    if (home.isEmpty())
        return {};
    // A relative value is resolved against the current folder and cleaned, so "x/../h" becomes the
    // current folder's "h/".
    return withSlash(QDir::cleanPath(QDir(home).absolutePath()));
}

QString RegistryFile(Hive hive)
{
    const QString home = TessarynHome();
    if (hive == Hive::LocalMachine)
        return home.isEmpty() ? QString::fromLatin1(kMachineRoot) + QStringLiteral("registry.sqlite")
                              : home + QStringLiteral("machine/registry.sqlite");
    if (!home.isEmpty())
        return home + QStringLiteral("config/registry.sqlite");
    return withSlash(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
           + QStringLiteral("Quorvane Software/Tessaryn/registry.sqlite");
}

QString CommonAppDataFolder()
{
    return TessarynHome().isEmpty() ? QString::fromLatin1(kMachineRoot) : homeSub("common");
}

QString AppDataFolder()
{
    // Service mode uses the all-users folder even when TESSARYN_HOME is set; CommonAppDataFolder
    // then points into H/common/.
    if (gblnServiceMode)
        return CommonAppDataFolder();
    if (!TessarynHome().isEmpty())
        return homeSub("appdata");
    return withSlash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

QString DataFolder()
{
    return AppDataFolder() + QStringLiteral("Quorvane Software/Tessaryn/");
}

QString ProtocolFolder()
{
    // A blank or whitespace-only setting falls back to the default; a set path gets its trailing
    // slash added.
    QString path = SettingText(QStringLiteral("Settings"), QStringLiteral("LogfilePath"));
    if (path.trimmed().isEmpty())
        path = DataFolder() + QStringLiteral("LOG");
    return withSlash(path);
}

QString TaskFolder()
{
    return DataFolder() + QStringLiteral("Backup/");
}

QString TapeIndexFolder()
{
    return AppDataFolder() + QStringLiteral("Quorvane Software/TapeIndex/");
}

QString ScriptFolder()
{
    return CommonAppDataFolder() + QStringLiteral("Quorvane Software/Scripts/");
}

QString DesktopFolder()
{
    if (!TessarynHome().isEmpty())
        return homeSub("desktop");
    return withSlash(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}

QString AutostartFolder()
{
    if (!TessarynHome().isEmpty())
        return homeSub("autostart");
    return withSlash(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
           + QStringLiteral("autostart/");
}

QString ProgramFolder()
{
    // <prefix>/bin/tessaryn with the data in <prefix>/share/tessaryn/; a
    // build folder has the same layout.
    QString exeDir;
    // applicationDirPath needs an application object; before one exists, the /proc/self/exe link
    // is resolved instead.
    if (QCoreApplication::instance())
        exeDir = QCoreApplication::applicationDirPath();
    else
        exeDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    if (exeDir.isEmpty())
        exeDir = QDir::currentPath();
    // Example: an executable in /usr/bin gives /usr/share/tessaryn/.
    return withSlash(QDir::cleanPath(exeDir + QStringLiteral("/../share/tessaryn")));
}

QString LangFolder()
{
    return ProgramFolder() + QStringLiteral("lang/");
}

QString HelpFolder()
{
    return ProgramFolder() + QStringLiteral("help/");
}
