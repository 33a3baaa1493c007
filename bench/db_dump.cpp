// Times a database backup the way a backup run makes it: the generated
// script goes up by FTP, is called over HTTP, and the dump comes down.
//   db_dump FTPHOST[:PORT] FTPUSER WEBROOT URL DBSERVER DBNAME DBUSER
// The passwords come from the environment (FTP_PASSWORD, DB_PASSWORD),
// never from the command line. Prints the dump file, its size, whether its
// MD5 matches the server's, and the seconds the whole call took.

#include "core/QvError.h"
#include "remote/DatabaseBackup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 8) {
        std::fprintf(stderr, "usage: db_dump FTPHOST[:PORT] FTPUSER WEBROOT URL DBSERVER DBNAME DBUSER\n");
        return 2;
    }
    auto arg = [&](int i) { return QString::fromLocal8Bit(argv[i]); };
    QString webRoot = arg(3);
    QString md5, dump;
    QElapsedTimer timer;
    timer.start();
    bool fetched = false;
    try {
        fetched = BackupMySQLDataBase(arg(1), true, 0, arg(2), qEnvironmentVariable("FTP_PASSWORD"), webRoot, arg(5),
                                      arg(6), arg(7), qEnvironmentVariable("DB_PASSWORD"), arg(4), md5, dump);
    } catch (const QvError& e) {
        std::fprintf(stderr, "db_dump: %s [%ld]\n", e.what(), e.number());
        return 1;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!fetched) {
        std::fprintf(stderr, "db_dump: cancelled\n");
        return 1;
    }
    std::printf("dump %s\nbytes %lld\nmd5 %s\nseconds %.3f\n", qPrintable(dump),
                static_cast<long long>(QFileInfo(dump).size()), DumpMatchesChecksum(dump, md5) ? "matches" : "DIFFERS",
                seconds);
    return 0;
}
