#pragma once
// The file system of local paths (mounted network shares included): the
// copies are files, written by the transactional copy (fs/FileCopy.h) into
// folders reached from the destination root's handle (fs/TargetFolders.h).

#include "fs/FileSystem.h"

#include <QByteArray>

FileSystem& LocalFiles();

// The time resolution in seconds of the file system that holds folder: 2
// for FAT-like file systems (vfat, msdos, exfat), 0 (exact to the second)
// for the others and when it cannot be told.
int DestinationTimeResolution(const QByteArray& folder);
int TimeResolutionOfFileSystem(long fileSystemType);
// Whether the file system that holds folder keeps modification times to the
// nanosecond, as the copy sets them (ext4, XFS, Btrfs, tmpfs, F2FS, ZFS):
// only there is a copy's fraction of a second compared with its source's.
// False where it cannot be told, and for file systems that round the
// fraction (network shares, FAT, FUSE).
bool DestinationKeepsSubSeconds(const QByteArray& folder);
bool FileSystemKeepsSubSeconds(long fileSystemType);
