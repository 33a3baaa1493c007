// libFuzzer target: reading a table file from arbitrary bytes. Any input must
// load or give a QvError; a table that loads must save, and saving what that
// save reads back must give the same bytes.

#include "storage/Recordset.h"

#include "core/Messages.h"
#include "core/QvError.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Answers the version question without printing anything.
class ScriptedAnswer : public Interaction {
public:
    Msg::Answer messageBox(const QString&, int, const QString&, Msg::Answer) override { return Msg::Answer(answer); }
    int answer = Msg::Yes;
};

ScriptedAnswer gAnswer;

void Open(cRecordset& rs, const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    rs.OpenDevice(buffer, QStringLiteral("fuzz.qvb"), QStringLiteral("qvb"), 210.0f);
}

[[noreturn]] void Fail(const char* what, const QByteArray& a, const QByteArray& b)
{
    std::fprintf(stderr, "%s\nfirst:  %s\nsecond: %s\n", what, a.toHex().constData(), b.toHex().constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Nothing outside a throw-away folder is read or written (settings,
    // language files).
    static QTemporaryDir home;
    qputenv("TESSARYN_HOME", home.path().toUtf8());
    static QCoreApplication app(*argc, *argv);
    SetInteraction(&gAnswer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    // The last byte chooses the answer to the version question.
    gAnswer.answer = (size > 0 && (data[size - 1] & 1)) ? Msg::No : Msg::Yes;

    cRecordset rs;
    try {
        Open(rs, bytes);
    } catch (const QvError& e) {
        if (e.number() == 0)
            std::abort();
        return 0;
    }
    gAnswer.answer = Msg::Yes;

    QByteArray first, second;
    cRecordset again;
    try {
        first = rs.SaveBytes(QStringLiteral("qvb"), 210.0f);
        Open(again, first);
        second = again.SaveBytes(QStringLiteral("qvb"), 210.0f);
    } catch (const QvError& e) {
        Fail(qPrintable(QStringLiteral("a loaded table does not save and load again: [%1] %2")
                            .arg(e.number()).arg(e.description())),
             first, second);
    }
    if (again.RecordCount() != rs.RecordCount() || again.ColumnCount() != rs.ColumnCount())
        Fail("rows or columns changed by a save", first, second);
    if (first != second)
        Fail("saving what a save wrote gives other bytes", first, second);

    // The cursor walk a caller makes over every row.
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext())
        for (int c = 0; c < rs.ColumnCount(); ++c)
            (void)rs.Fields(rs.Column(c)->Name);
    return 0;
}
