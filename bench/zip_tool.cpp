// Packs files with the zip component for bench/zip.sh.
//   zip_tool SOURCE_FILE ARCHIVE [PASSWORD]   one file into one archive
//   zip_tool -tree SOURCE DEST [PASSWORD]     every file below SOURCE into
//       DEST/<relative path>.zip, on two worker threads
// With PASSWORD the entries are encrypted (AES-256).

#include "core/QvError.h"
#include "engine/ZipComponent.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Builds a fresh ZipComponent for each archive, so the two worker threads never share one; an
// empty password means no encryption, any other gives AES-256 entries.
void Pack(const QString& source, const QString& archive, const QString& password)
{
    ZipComponent zip;
    zip.addFile(source, password, password.isEmpty() ? ZipComponent::kNoEncryption : ZipComponent::kAes256);
    zip.writeArchive(archive);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // "-tree" counts only as the first argument; first then points at SOURCE, so argc - first
    // counts SOURCE, DEST and the optional PASSWORD, e.g. "zip_tool -tree a b" gives argc 4, first
    // 2, count 2.
    const bool tree = argc >= 2 && std::strcmp(argv[1], "-tree") == 0;
    const int first = tree ? 2 : 1;
    if (argc - first < 2 || argc - first > 3) {
        std::fprintf(stderr, "usage: zip_tool [-tree] SOURCE DEST [PASSWORD]\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[first]);
    const QString dest = QString::fromLocal8Bit(argv[first + 1]);
    const QString password = argc - first == 3 ? QString::fromLocal8Bit(argv[first + 2]) : QString();
    try {
        if (!tree) {
            Pack(source, dest, password);
            return 0;
        }
        std::vector<QString> files;
        // Symbolic links are skipped while hidden files are kept; the whole list is gathered
        // before any thread starts, so the workers only read it.
        QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.push_back(it.next());
        const QDir root(source);
        // Each fetch-and-increment hands one index to exactly one thread, so every file is packed
        // once without a lock.
        std::atomic<size_t> next{0};
        std::atomic<int> failures{0};
        auto work = [&] {
            for (size_t i; (i = next++) < files.size();) {
                // For SOURCE /a, file /a/x/y.txt and DEST /d this gives /d/x/y.txt.zip; mkpath
                // below creates /d/x first.
                const QString target = dest + '/' + root.relativeFilePath(files[i]) + ".zip";
                try {
                    QDir().mkpath(QFileInfo(target).path());
                    Pack(files[i], target, password);
                } catch (const QvError& e) {
                    std::fprintf(stderr, "%s: %s\n", qPrintable(files[i]), e.what());
                    ++failures;
                }
            }
        };
        // The main thread runs the same loop as the helper, giving two workers; join comes before
        // failures is read.
        std::thread helper(work);
        work();
        helper.join();
        return failures ? 1 : 0;
    } catch (const QvError& e) {
        std::fprintf(stderr, "%ld %s\n", e.number(), e.what());
        return 1;
    }
}
