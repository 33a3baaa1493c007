#pragma once
// The system's folder chooser.

#include <QString>

class QWidget;

// Lets the user pick a folder; title is the chooser's prompt, start the
// folder it opens at (when it exists). Returns the folder, "" when
// cancelled.
QString fctBrowseFolder(QWidget* parent, const QString& title, const QString& start = {});
