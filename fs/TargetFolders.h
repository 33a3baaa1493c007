#pragma once
// Folders below an element's destination root. The root is the folder the
// user named (a link there is followed, as the user chose it); below it the
// run never follows a link: each folder is opened from its parent's handle
// with O_NOFOLLOW, so that a link planted in the destination cannot lead a
// copy, a replacement or a deletion outside it. A link found where a copy
// needs a folder is reported and replaced by a real folder; the link's
// target is left alone.

#include "fs/Destinations.h"

#include <QByteArray>

#include <sys/stat.h>

class RunControl;

// An element's destination root (trailing "/") and, once opened, its folder
// handle: every folder below it is reached from this handle one name at a
// time, never through a link.
struct TargetRoot {
    TargetRoot() = default;
    TargetRoot(const TargetRoot&) = delete;
    TargetRoot& operator=(const TargetRoot&) = delete;
    ~TargetRoot() { reset(); }
    // Replaces the handle (closing the one before).
    void reset(int newFd = -1);

    QByteArray path;
    int fd = -1;
    // The run whose task the messages name and whose cancel stops a
    // removal; may be null.
    RunControl* run = nullptr;
};

// Sets the element's destination root (closing the previous handle); the
// root is opened when it is first needed.
void SetTargetRoot(TargetRoot& root, const QByteArray& destRoot);

// Opens the folder target (a path at or below the root) without
// following a link below the root; the caller closes the handle. -1 with
// errno when it is missing (ENOENT), or when a link (ELOOP) or a file
// (ENOTDIR) stands on the way. A target outside the root is opened by path.
int OpenTargetFolder(TargetRoot& root, const QByteArray& target);

// The path of the first entry on the way from the root to target that is
// no folder (a link or a file), "" when there is none.
QByteArray NoFolderOnTheWay(TargetRoot& root, const QByteArray& target);

// Makes sure that target exists as real folders below the root and opens
// it: a link on the way is reported and replaced by a folder, missing
// folders are created (through IsValidPath, with its questions) readable by
// their owner only until the walk gives them the source folder's
// permissions. Throws QvError as IsValidPath does, 8027 when the folder
// cannot be opened afterwards.
int EnsureTargetFolder(TargetRoot& root, const QByteArray& target, ValidPathOptions options);

// Removes the folder target with everything in it, never following a link.
// True when it is gone (or was never there).
bool RemoveTargetTree(TargetRoot& root, const QByteArray& target);

// Gives an open destination folder the permission bits, the owner (when
// running as root) and the times of the source folder; nothing is written
// when they agree already. Without root rights the owner keeps full access,
// so that the next run can write into the folder.
void ApplyFolderAttributes(int folderFd, const struct stat& source);
