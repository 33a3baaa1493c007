#pragma once
// Every user-visible text is written in German in the program and passes
// through fctTranslate before it is shown. The dictionary is built from two
// parallel files of the language folder: "origin.txt" (the German texts) and
// the translation named by the setting LanguageFile.

#include <QString>
#include <QStringList>

// German source text and placeholder arguments (%1, %2, …) → text to show.
// Never throws.
QString fctTranslate(const QString& text, const QStringList& arguments = {});

template <typename... Args>
QString fctTranslateArgs(const QString& text, const Args&... args)
{
    return fctTranslate(text, QStringList{QString(args)...});
}

// Builds the dictionary from the language folder and LanguageFile. Called at
// start, and by fctTranslate when no dictionary has been built yet.
void LoadLanguage();
// Forgets the dictionary (tests; a new LoadLanguage builds it again).
void UnloadLanguage();

// Marks a German text for the translation files without translating it here
// (tables of texts translated later by fctTranslate).
#define QV_TEXT(s) s
