#pragma once
// Adding one element to the open task from the command line ("/add").

#include <QString>

// Adds an element with the values the element editor gives a new element:
// active, subfolders included, no versions, the whole source path kept
// unless direct, zip and encrypt as given. An FTP destination takes the
// encryption from the setting EncryptFilesToFTP; a tape destination never
// keeps the whole source path. Relative local paths are made absolute.
// Without closeAfter the element editor would be shown first; that needs
// the windows, so this adds silently either way.
// cancelled is set (and nothing added) when the source is empty.
void subAddPathToBackup(const QString& source, const QString& destination, bool& cancelled, bool closeAfter,
                        int specialSource, const QString& additionalInfo, bool zip, bool encrypt, bool direct);
