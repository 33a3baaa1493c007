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
struct AddElementOptions {
    bool closeAfter = true;
    int specialSource = 0;     // iOption1: 0 a local path
    QString additionalInfo;    // sOption1
    bool zip = false;
    bool encrypt = false;
    bool direct = false;       // the files go directly into destination
};
void subAddPathToBackup(const QString& source, const QString& destination, bool& cancelled,
                        const AddElementOptions& options = {});
