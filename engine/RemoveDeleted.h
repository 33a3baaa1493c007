#pragma once
// Mirroring deletions: after the walk has backed up the files of a source
// folder, the entries of its target folder whose source no longer exists
// are removed. Versioned copies stay, and so do packed copies (name +
// ".zip") of files that still exist.

#include "engine/RunState.h"

#include <QByteArray>

// sourceFolder and destRoot as the walk had them at this level (trailing
// "/"); storeToAbsolute as for fctBackupPath. Problems become messages.
void subRemoveDeletedFiles(RunState& run, bool storeToAbsolute, const QByteArray& sourceFolder,
                           const QByteArray& destRoot);
