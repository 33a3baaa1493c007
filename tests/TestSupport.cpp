#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/mount.h>

TempHome::TempHome()
{
    hadPrevious_ = qEnvironmentVariableIsSet("TESSARYN_HOME");
    previous_ = qgetenv("TESSARYN_HOME");
    qputenv("TESSARYN_HOME", dir_.path().toUtf8());
}

TempHome::~TempHome()
{
    if (hadPrevious_)
        qputenv("TESSARYN_HOME", previous_);
    else
        qunsetenv("TESSARYN_HOME");
}

QByteArray ReadWholeFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void WriteWholeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

TmpfsMount::TmpfsMount(const QString& folder, const char* options) : path_(QFile::encodeName(folder))
{
    QDir().mkpath(folder);
    mounted_ = ::mount("tmpfs", path_.constData(), "tmpfs", 0, options) == 0;
}

TmpfsMount::~TmpfsMount()
{
    if (mounted_)
        ::umount2(path_.constData(), MNT_DETACH);
}
