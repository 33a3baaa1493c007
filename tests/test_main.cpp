#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    // Nothing a test does may touch the user's own settings: a throw-away
    // home for the whole process, below which tests make their own.
    QTemporaryDir home;
    qputenv("TESSARYN_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
