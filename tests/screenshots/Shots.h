#pragma once
// Pictures of the windows, for people to look at: every file of this folder
// registers the windows and states it shows with TESSARYN_SHOTS, and
// tessaryn_screenshots DIR LANGUAGE writes one PNG for each (see
// scripts/screenshots.sh, which runs it under Xvfb in German and English).

#include <QString>

class QWidget;

class ShotSink {
public:
    ShotSink(QString folder, QString language) : folder_(std::move(folder)), language_(std::move(language)) {}
    // Shows window, lets it lay itself out and paint, and saves it as
    // FOLDER/NAME-LANGUAGE.png. The window stays shown; its owner closes it.
    void save(QWidget* window, const QString& name);
    // "de" or "en".
    const QString& language() const { return language_; }
    int saved() const { return saved_; }
    int failed() const { return failed_; }

private:
    QString folder_;
    QString language_;
    int saved_ = 0;
    int failed_ = 0;
};

using ShotFunction = void (*)(ShotSink&);

struct ShotRegistration {
    ShotRegistration(const char* group, ShotFunction function);
};

#define TESSARYN_SHOTS(group)                                          \
    static void group(ShotSink& sink);                                 \
    static const ShotRegistration group##Registration(#group, group);  \
    static void group(ShotSink& sink)
