// libFuzzer target: the directory listing parser of the FTP client. The first
// byte chooses the form (odd: MLSD lines, even: "ls -l" lines), the rest is
// the listing as the server sent it. Whatever comes in, every entry handed
// on must be a plain name of a file or folder with a size the program can
// hold.

#include "remote/FtpComponent.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr qint64 kMaxSize = qint64(1) << 53;

[[noreturn]] void Fail(const char* what, const FtpListEntry& e)
{
    std::fprintf(stderr, "%s\nname: %s\ntype: %s\nsize: %lld\n", what, e.Name.toUtf8().toHex().constData(),
                 qPrintable(e.Type), static_cast<long long>(e.size));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool mlsd = data[0] & 1;
    const QByteArray listing = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    for (const FtpListEntry& e : ParseFtpListing(listing, mlsd)) {
        if (!IsSafeFtpName(e.Name))
            Fail("an entry with a name that is no plain name", e);
        if (e.Type != QLatin1String("d") && e.Type != QLatin1String("-"))
            Fail("an entry of an unknown kind", e);
        if (e.size < 0 || e.size > kMaxSize)
            Fail("an entry with a size out of range", e);
        if (e.modified.isValid() && e.modified.timeSpec() != Qt::UTC)
            Fail("a modification time that is not UTC", e);
    }
    return 0;
}
