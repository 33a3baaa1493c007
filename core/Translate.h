#pragma once
// Every user-visible text is written in German in the program and passes
// through fctTranslate before it is shown. The dictionary is built from two
// parallel files of the language folder: "origin.txt" (the German texts) and
// the translation named by the setting LanguageFile.
//
// Language files: the first line is a header; line n of the translation
// belongs to line n of "origin.txt". "origin.txt" is ANSI (Windows-1252, or
// UTF-8 per line); the translation is ANSI or UTF-16LE with a byte-order
// mark. Line ends CR LF or LF. The key of a line is the origin line with
// every "&" removed; keys compare without regard to case. A key that occurs
// twice ends the loading there (the entries before it stay).
//
// Thread-safe: the dictionary is built once (under a lock) and read-only
// afterwards; fctTranslate may be called from any thread.

#include <QString>
#include <QStringList>

// German source text and placeholder arguments (%1, %2, …) → text to show.
// Never throws and leaves errno as it was.
//  - The text without its leading and trailing blanks, line breaks (CR LF or
//    LF) written as "[newline]", is looked up; a final "..." or ":" is not
//    part of the key and is appended to the translation again; "&" is not
//    part of the key. Failing that, key + "." is looked up. The blanks around
//    the text passed in are kept around the translation.
//  - "&" is removed from the translation when the text passed in has none.
//  - %n is replaced by the n-th argument (the scan goes on at the second
//    character of an inserted text); "%" without a number or with a number
//    beyond the arguments stays.
//  - "%Productname%" → the translated application title; "[newline]" → CR LF
//    and "[tab]" → tab, both in any case.
QString fctTranslate(const QString& text, const QStringList& arguments = {});

template <typename... Args>
QString fctTranslateArgs(const QString& text, const Args&... args)
{
    return fctTranslate(text, QStringList{QString(args)...});
}

// Builds the dictionary from the language folder and LanguageFile (empty or
// "origin.txt": no dictionary, texts stay German). Called at start, and by
// fctTranslate when no dictionary has been built yet. A missing or unreadable
// file leaves a partial or empty dictionary.
void LoadLanguage();
// Forgets the dictionary (tests; a new LoadLanguage builds it again).
void UnloadLanguage();

// The folder the language files are read from: LangFolder(), unless tests
// set another one.
QString LanguageFolder();
// Why name cannot be the setting LanguageFile, "" when it can: a plain file
// name (no folder) of an existing file in the language folder, not
// "origin.txt"; "" (German) is always accepted.
QString LanguageFileProblem(const QString& name);
// Tests: read the language files from folder ("" = LangFolder() again).
// Takes effect at the next LoadLanguage.
void SetLanguageFolderForTests(const QString& folder);

// Marks a German text for the translation files without translating it here
// (tables of texts translated later by fctTranslate, captions of windows that
// TranslateForm translates when the window loads).
#define QV_TEXT(s) s
