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
        DatabaseBackupRequest request;
        request.server = arg(1);
        request.ftpUser = arg(2);
        request.ftpPassword = qEnvironmentVariable("FTP_PASSWORD");
        request.databaseServer = arg(5);
        request.databaseName = arg(6);
        request.databaseUser = arg(7);
        request.databasePassword = qEnvironmentVariable("DB_PASSWORD");
        request.url = arg(4);
        DatabaseBackupResult result;
        fetched = BackupMySQLDataBase(request, webRoot, result);
        md5 = result.md5;
        dump = result.dumpFile;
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
