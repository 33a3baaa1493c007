// libFuzzer target: the directory cache file of remote folders. Any input
// must be read or refused without harm. What is read holds each plain name
// once; written out, it must read back as the same names in the same order,
// and writing that again must give the same bytes (the writer keeps 15
// significant digits of a day count, so the first write may round).

#include "remote/RemoteFiles.h"

#include <QByteArray>
#include <QSet>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Fail(const char* what, const QByteArray& a, const QByteArray& b = {})
{
    std::fprintf(stderr, "%s\nfirst:  %s\nsecond: %s\n", what, a.toHex().constData(), b.toHex().constData());
    std::abort();
}

void CheckEntries(const cFTPPath& p, const QByteArray& input)
{
    if (p.order.size() != p.FileListing.size())
        Fail("names and day counts do not match up", input);
    QSet<QString> seen;
    for (const QString& name : p.order) {
        if (!IsSafeFileName(name))
            Fail("a name that is no plain name was kept", input, name.toUtf8());
        if (!p.FileListing.contains(name))
            Fail("a name without a day count", input, name.toUtf8());
        if (seen.contains(name))
            Fail("a name was kept twice", input, name.toUtf8());
        seen.insert(name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));

    cFTPPath first;
    if (!cFTPFileTree::ParseCacheFile(bytes, first))
        return 0;
    CheckEntries(first, bytes);

    const QByteArray written = cFTPFileTree::WriteCacheFile(first);
    cFTPPath second;
    if (!cFTPFileTree::ParseCacheFile(written, second))
        Fail("a written cache file is refused", bytes, written);
    CheckEntries(second, written);
    if (second.order != first.order)
        Fail("the names changed on the way through the file", bytes, written);
    for (const QString& name : first.order) {
        const double a = first.FileListing.value(name);
        const double b = second.FileListing.value(name);
        if (std::fabs(a - b) > std::fabs(a) * 1e-14 + 1e-323)
            Fail("a day count changed beyond rounding", bytes, written);
    }

    const QByteArray again = cFTPFileTree::WriteCacheFile(second);
    if (again != written)
        Fail("writing what was read back gives other bytes", written, again);
    return 0;
}
