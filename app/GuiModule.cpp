#include "app/GuiModule.h"


#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

// Finds the folder of the running executable through /proc/self/exe, and builds from it the paths
// where the window module may lie. LoadGuiFunction tries each candidate in turn, opening it and
// looking up the requested symbol, and collects a reason for every candidate that fails.
QString ExecutableDir()
{
    char buf[PATH_MAX];
    // readlink does not terminate the text; its length n is used instead. A failure or empty
    // result gives an empty folder.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return QFileInfo(QFile::decodeName(QByteArray(buf, int(n)))).absolutePath();
}

QStringList GuiModuleCandidates(const QString& executableDir)
{
    const QString name = QString::fromLatin1(kGuiModuleName);
    return {executableDir + QLatin1Char('/') + name,
            QFileInfo(executableDir + QStringLiteral("/../lib/tessaryn/") + name).absoluteFilePath()};
}

void* LoadGuiFunction(const char* symbol, QString* why)
{
    QString reasons;
    // The first candidate that opens and has the symbol wins; a file that is missing is skipped
    // without a reason.
    for (const QString& file : GuiModuleCandidates(ExecutableDir())) {
        if (!QFileInfo::exists(file))
            continue;
        // RTLD_GLOBAL: the windows' Qt plugins look up symbols of the
        // libraries the module brings in.
        void* handle = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_GLOBAL);
        if (!handle) {
            reasons += QString::fromLocal8Bit(::dlerror()) + QLatin1Char('\n');
            continue;
        }
        if (void* f = ::dlsym(handle, symbol))
            return f;
        // The module opened but lacks the symbol; the next candidate is still tried.
        reasons += file + QStringLiteral(": ") + QString::fromLatin1(symbol) + QLatin1Char('\n');
    }
    // With no reason collected, no candidate file existed, so the message names the folder that
    // was searched.
    if (why)
        *why = reasons.isEmpty() ? QString::fromLatin1(kGuiModuleName) + QStringLiteral(" not found beside ") + ExecutableDir()
                                 : reasons.trimmed();
    return nullptr;
}
