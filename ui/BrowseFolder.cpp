/*
 * Opens Qt's folder chooser and returns the picked folder with native separators, or an empty
 * string when cancelled.
 */
#include "ui/BrowseFolder.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

QString fctBrowseFolder(QWidget* parent, const QString& title, const QString& start)
{
    // An empty start, or one that is not a folder, passes no start folder at all.
    const QString from = !start.isEmpty() && QFileInfo(start).isDir() ? start : QString();
    const QString folder = QFileDialog::getExistingDirectory(parent, title, from, QFileDialog::ShowDirsOnly);
    return folder.isEmpty() ? QString() : QDir::toNativeSeparators(folder);
}
