// Times the download of a website the way a backup run fetches it:
// fctBackupWebSite with explicit log-in values into a new temporary folder.
//   site_download HOST[:PORT] USER WEBROOT [--keep]
// The password comes from the environment variable SITE_PASSWORD (never on
// the command line). Prints the folder, the number of files and bytes, and
// the seconds the download took; removes the folder afterwards unless
// --keep is given. Messages of the download go to standard error.

#include "core/QvError.h"
#include "remote/Website.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: site_download HOST[:PORT] USER WEBROOT [--keep]\n");
        return 2;
    }
    const QString host = QString::fromLocal8Bit(argv[1]);
    const QString user = QString::fromLocal8Bit(argv[2]);
    const QString webRoot = QString::fromLocal8Bit(argv[3]);
    const bool keep = argc > 4 && QByteArray(argv[4]) == "--keep";
    const QString password = qEnvironmentVariable("SITE_PASSWORD");

    QString folder;
    QElapsedTimer timer;
    timer.start();
    bool complete = false;
    try {
        complete = fctBackupWebSite(host, true, 0, user, password, webRoot, folder);
    } catch (const QvError& e) {
        std::fprintf(stderr, "site_download: %s [%ld]\n", e.what(), e.number());
        return 1;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!complete) {
        std::fprintf(stderr, "site_download: cancelled\n");
        return 1;
    }

    qint64 files = 0;
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
        bytes += it.fileInfo().size();
    }
    std::printf("folder %s\nfiles %lld\nbytes %lld\nseconds %.3f\n", qPrintable(folder), static_cast<long long>(files),
                static_cast<long long>(bytes), seconds);
    if (!keep)
        QDir(folder).removeRecursively();
    return 0;
}
