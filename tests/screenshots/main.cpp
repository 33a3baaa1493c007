// tessaryn_screenshots FOLDER LANGUAGE [GROUP...]: writes a PNG of every
// registered window and state, with the settings of a fresh home folder.

#include "Shots.h"

#include "core/AppState.h"
#include "core/Registry.h"
#include "core/Translate.h"
#include "ui/IconTheme.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

// The list is a function-local static, so it exists before any file's static ShotRegistration
// object adds to it, whatever order the files are initialised in.
std::vector<std::pair<const char*, ShotFunction>>& Registry()
{
    static std::vector<std::pair<const char*, ShotFunction>> shots;
    return shots;
}

}  // namespace

ShotRegistration::ShotRegistration(const char* group, ShotFunction function)
{
    // Groups run in the order in which their registration objects were constructed.
    Registry().emplace_back(group, function);
}

void ShotSink::save(QWidget* window, const QString& name)
{
    window->show();
    window->raise();
    // A window that is not exposed within 3 s is still grabbed; the message is only a warning.
    if (!QTest::qWaitForWindowExposed(window, 3000))
        std::fprintf(stderr, "screenshots: %s was not shown in time\n", qPrintable(name));
    // Layouts, pending timers and the first paint.
    QTest::qWait(150);
    // For example, folder pics, name run-pause and language en give pics/run-pause-en.png.
    const QString path = QDir(folder_).filePath(name + QLatin1Char('-') + language_ + QStringLiteral(".png"));
    // grab() paints the widget into a pixmap. A failed save is counted but does not stop the
    // pictures that follow.
    if (window->grab().save(path)) {
        ++saved_;
        std::printf("%s\n", qPrintable(path));
    } else {
        ++failed_;
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
    }
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tessaryn_screenshots FOLDER de|en [GROUP...]\n");
        return 2;
    }
    // A temporary folder becomes TESSARYN_HOME before QApplication exists, so the program's
    // settings start empty, and QTemporaryDir removes the folder when home goes out of scope.
    QTemporaryDir home;
    qputenv("TESSARYN_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    UseFallbackIconTheme();
    SetApplicationTitle(QString::fromLatin1(kProductTitle));
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString language = QString::fromLocal8Bit(argv[2]);
    if (language != QLatin1String("de") && language != QLatin1String("en")) {
        std::fprintf(stderr, "screenshots: language must be de or en\n");
        return 2;
    }
    QStringList groups;
    for (int i = 3; i < argc; ++i)
        groups << QString::fromLocal8Bit(argv[i]);
    QDir().mkpath(folder);

    SetLanguageFolderForTests(QStringLiteral(TESSARYN_SOURCE_DIR "/lang"));
    // English selects english.txt and German an empty value; the language is unloaded and loaded
    // again so that the choice takes effect before any window is built.
    WriteText(glngSettingsRoot, SettingsKeyPath(), QStringLiteral("LanguageFile"),
              language == QLatin1String("en") ? QStringLiteral("english.txt") : QString());
    UnloadLanguage();
    LoadLanguage();

    ShotSink sink(folder, language);
    for (const auto& [group, function] : Registry()) {
        // With no group names given, every group runs; otherwise a group runs only if its name
        // matches a given name exactly.
        if (!groups.isEmpty() && !groups.contains(QLatin1String(group)))
            continue;
        function(sink);
        // Whatever a group left open goes before the next one starts.
        for (QWidget* window : QApplication::topLevelWidgets())
            window->close();
        // Events are processed once, so the close requests take effect before the next group
        // starts.
        QCoreApplication::processEvents();
    }
    std::printf("%d pictures written, %d failed\n", sink.saved(), sink.failed());
    // Exit code 0 only if at least one picture was written and none failed; 2 is reserved for
    // usage errors.
    return sink.failed() == 0 && sink.saved() > 0 ? 0 : 1;
}
