// regwriter PREFIX N [GOFILE]
// Writes N values into the user hive below TESSARYN_HOME: in the key
// "Software\Concurrency" the text PREFIX + i = "PREFIX:i" and the DWORD
// PREFIX + i + "d" = i * 3 + 1, and creates the shared key
// "Software\Concurrency\k<i % 10>" for the first 20. With GOFILE, waits (at most 20 s) until
// that file exists before it starts, so that two writers begin together.
// Exit 1 when a write reported failure (the store names it on standard
// error), else 0.

#include "core/Registry.h"

#include <QFileInfo>
#include <QString>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: regwriter PREFIX N [GOFILE]\n");
        return 2;
    }
    const QString prefix = QString::fromLocal8Bit(argv[1]);
    const int n = QString::fromLocal8Bit(argv[2]).toInt();
    if (argc > 3) {
        const QString go = QString::fromLocal8Bit(argv[3]);
        for (int waited = 0; !QFileInfo::exists(go); waited += 5) {
            if (waited > 20000)
                return 3;
            QThread::msleep(5);
        }
    }
    const QString key = QStringLiteral("Software\\Concurrency");
    int failed = 0;
    for (int i = 0; i < n; ++i) {
        const QString name = prefix + QString::number(i);
        failed += !WriteText(Hive::CurrentUser, key, name, prefix + QLatin1Char(':') + QString::number(i));
        failed += !WriteDword(Hive::CurrentUser, key, name + QLatin1Char('d'), i * 3 + 1);
        if (i < 20)
            failed += !CreateKey(Hive::CurrentUser, key + QStringLiteral("\\k") + QString::number(i % 10));
    }
    return failed == 0 ? 0 : 1;
}
