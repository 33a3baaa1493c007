#pragma once
// Texts of a run: sizes for the user and the reason why a file could not be
// copied.

#include <QString>

// Below 1024: "N Byte". From 1024: bytes / 1024 rounded to a whole number
// + " KB"; above 2^20: bytes / 2^20 rounded to one decimal + " MB"; above
// 2^30: bytes / 2^30 rounded to two decimals + " GB". Halves round away
// from zero; "." is the decimal separator; trailing zeros of the decimals
// are not shown (1 MB, 1.5 MB, 2.25 GB). Negative sizes count as 0.
QString FormatSize(qint64 bytes);

// What fctGetGrund needs to know about the run.
struct GrundContext {
    // The destination is a file of a file system (no disc image, no FTP,
    // no tape): the destination file is then tested for writing.
    bool fileDestination = true;
    // -1: ask the system (effective user root); 0 no; 1 yes.
    int administrator = -1;
};

// The reason text for a file that could not be copied from fromFile to
// toFile, by error number:
//   5, 55, 70   no access ("Auf die Datei kann nicht zugegriffen werden. …")
//   32          used by another process
//   33          locked by another user or program
//   9002        already open
//   2, 3, 53, 76  source not found
//   61, 112     destination disk full
//   10050, 10052…10055, 10057, 10060  the FTP connection was lost, refused
//               or timed out: errorText itself
// Other numbers: the source is opened for reading; when that fails its
// error is classified as above; when another process holds a lock on it,
// 9002; else "Unbekannter Grund. (" + errorText + ")". For the access and
// lock reasons, outlook.pst and archive.pst get the Outlook hint instead,
// and a user who is not root gets the administrator hint appended. Last,
// with a file destination, toFile is opened for writing (never truncated;
// a file made only for this test is removed again; "[remote backup]"
// paths are not tested); when that fails the reason is the
// destination-access text. Line breaks in errorText are
// removed.
QString fctGetGrund(const QString& fromFile, const QString& toFile, const QString& errorText, long errorNumber,
                    const GrundContext& context = {});
