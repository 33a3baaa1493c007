// runlockholder TASK
// Takes the run lock of the task file TASK (below TESSARYN_HOME's data
// folder), prints "held" or "refused: <message>" and, when it holds the lock,
// keeps it until it is killed or 60 s have passed.

#include "core/RunLock.h"

#include <QString>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: runlockholder TASK\n");
        return 2;
    }
    RunLock lock(QString::fromLocal8Bit(argv[1]));
    if (!lock.acquired()) {
        std::printf("refused: %s\n", lock.refusal().toLocal8Bit().constData());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    QThread::sleep(60);
    return 0;
}
