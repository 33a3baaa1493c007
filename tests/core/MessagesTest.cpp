#include "core/AppState.h"
#include "core/Messages.h"
#include "core/Translate.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Records every call and returns the scripted answer. When fail is set it throws before recording
// anything, which stands for a display that has gone away.
class ScriptedInteraction : public Interaction {
public:
    struct Call {
        QString text;
        int buttons;
        QString title;
        int defaultAnswer;
    };
    Msg::Answer messageBox(const QString& text, int buttons, const QString& title, Msg::Answer defaultAnswer) override
    {
        if (fail)
            throw std::runtime_error("display gone");
        calls.push_back({text, buttons, title, defaultAnswer});
        // answer is an int so a test can script any Msg value; it is cast back to Msg::Answer on
        // return.
        return Msg::Answer(answer);
    }
    std::vector<Call> calls;
    int answer = Msg::Yes;
    bool fail = false;
};

class RecordingSink : public RunMessageSink {
public:
    void runMessage(const RunMessage& message) override { messages.push_back(message); }
    std::vector<RunMessage> messages;
};

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With no dictionary loaded the texts stay German, which every expected string in these
        // tests relies on.
        UnloadLanguage();  // this home has no LanguageFile: German texts
        SetInteraction(&ui_);
    }
    void TearDown() override
    {
        SetRunMessageSink(nullptr);
        SetInteraction(nullptr);
        gblnUnattended = false;
        UnloadLanguage();
    }
    // Only tests that call this are inside a run; the rest see no sink and go to ui_.
    void startRun() { SetRunMessageSink(&sink_); }

    TempHome home_;
    ScriptedInteraction ui_;
    RecordingSink sink_;
};

}  // namespace

TEST_F(MessagesTest, DuringARunTheMessageGoesToTheSinkWithTheDefaultAnswer)
{
    startRun();
    const QDateTime before = QDateTime::currentDateTime();
    // Going by the assertions, the arguments after the buttons are: title, backup item, protocol
    // text (stored as entryText), default answer, warnUnattended and message type.
    const int answer = fctShowMessage(QStringLiteral("Frage?"), Msg::YesNo | Msg::Question, QStringLiteral("Titel"),
                                      QStringLiteral("Element 3"), QStringLiteral("Zeile 1\r\nZeile\t2\nEnde"),
                                      Msg::No, false, 7);
    EXPECT_EQ(answer, Msg::No);
    EXPECT_TRUE(ui_.calls.empty());
    ASSERT_EQ(sink_.messages.size(), 1u);
    const RunMessage& m = sink_.messages[0];
    // The flat text replaces CR LF, LF and tab each with one blank, so "Zeile 1\r\nZeile\t2\nEnde"
    // becomes "Zeile 1 Zeile 2 Ende". entryText keeps the raw form.
    EXPECT_EQ(m.text, QStringLiteral("Zeile 1 Zeile 2 Ende"));  // protocol text, one line
    EXPECT_EQ(m.entryText, QStringLiteral("Zeile 1\r\nZeile\t2\nEnde"));
    EXPECT_EQ(m.backupItem, QStringLiteral("Element 3"));
    EXPECT_EQ(m.buttons, Msg::YesNo | Msg::Question);
    EXPECT_EQ(m.messageType, 7);
    EXPECT_EQ(m.answer, Msg::No);
    EXPECT_GE(m.time, before);

    // With no protocol text given, the message text itself becomes the entry's text.
    fctShowMessage(QStringLiteral("Nur Text"), Msg::OKOnly);
    ASSERT_EQ(sink_.messages.size(), 2u);
    EXPECT_EQ(sink_.messages[1].text, QStringLiteral("Nur Text"));
}

TEST_F(MessagesTest, SymbolAndErrorCountFollowTheIconBits)
{
    using S = RunMessage::Symbol;
    struct Case {
        const char* name;
        int buttons;
        bool warnUnattended;
        bool unattended;
        S symbol;
        bool countsAsError;
    };
    // The table shows the mapping. No icon gives Attention; Critical and Exclamation give Stop;
    // Question and Information give Information. Critical, Exclamation and Question count as
    // errors. Information counts only when warnUnattended and the unattended flag are both set.
    const Case cases[] = {
        {"no icon", Msg::OKOnly, false, false, S::Attention, false},
        {"stop", Msg::YesNo | Msg::Critical, false, false, S::Stop, true},
        {"question", Msg::YesNo | Msg::Question, false, false, S::Information, true},
        {"exclamation", Msg::Exclamation, false, false, S::Stop, true},
        {"information", Msg::Information, false, false, S::Information, false},
        {"warn, unattended", Msg::Information, true, true, S::Information, true},
        {"warn, attended", Msg::Information, true, false, S::Information, false},
        {"unattended without warn", Msg::OKOnly, false, true, S::Attention, false},
    };
    startRun();
    for (const Case& c : cases) {
        // The flag is set for each case, and TearDown resets it.
        gblnUnattended = c.unattended;
        sink_.messages.clear();
        fctShowMessage(QStringLiteral("x"), c.buttons, {}, {}, {}, Msg::OK, c.warnUnattended);
        ASSERT_EQ(sink_.messages.size(), 1u) << c.name;
        EXPECT_EQ(sink_.messages[0].symbol, c.symbol) << c.name;
        EXPECT_EQ(sink_.messages[0].countsAsError, c.countsAsError) << c.name;
        EXPECT_EQ(sink_.messages[0].warnUnattended, c.warnUnattended) << c.name;
    }
    EXPECT_TRUE(ui_.calls.empty());
}

TEST_F(MessagesTest, OutsideARunTheInteractionAnswers)
{
    ui_.answer = Msg::Cancel;
    // Outside a run the scripted Cancel comes back, whatever default answer is passed.
    EXPECT_EQ(fctShowMessage(QStringLiteral("Weiter?"), Msg::OKCancel | Msg::Question, {}, {},
                             QStringLiteral("Protokolltext"), Msg::OK),
              Msg::Cancel);
    EXPECT_EQ(fctShowMessage(QStringLiteral("Hinweis"), Msg::Information, QStringLiteral("Eigener Titel")), Msg::Cancel);
    ASSERT_EQ(ui_.calls.size(), 2u);
    EXPECT_EQ(ui_.calls[0].text, QStringLiteral("Weiter?"));  // the message text, not the protocol text
    EXPECT_EQ(ui_.calls[0].buttons, Msg::OKCancel | Msg::Question);
    // With no title given, the dialog gets ApplicationTitle().
    EXPECT_EQ(ui_.calls[0].title, ApplicationTitle());
    EXPECT_EQ(ui_.calls[0].defaultAnswer, Msg::OK);
    EXPECT_EQ(ui_.calls[1].title, QStringLiteral("Eigener Titel"));
}

TEST_F(MessagesTest, ShowErrorTexts)
{
    // With a procedure name, the text reads "Fehler in <name>: [<n>] <text>". Without one, it
    // reads "Der Fehler <n> ist aufgetreten: <text>". Either way the icon bits are Critical.
    subShowError(QStringLiteral("subMakeBackup"), 53, QStringLiteral("Datei nicht gefunden"));
    subShowError({}, 61, QStringLiteral("Datenträger voll"));
    ASSERT_EQ(ui_.calls.size(), 2u);
    EXPECT_EQ(ui_.calls[0].text, QStringLiteral("Fehler in subMakeBackup: [53] Datei nicht gefunden"));
    EXPECT_EQ(ui_.calls[0].buttons & Msg::IconMask, Msg::Critical);
    EXPECT_EQ(ui_.calls[0].title, ApplicationTitle());
    EXPECT_EQ(ui_.calls[1].text, QStringLiteral("Der Fehler 61 ist aufgetreten: Datenträger voll"));

    // During a run nobody may be kept waiting: the error becomes an entry.
    startRun();
    subShowError(QStringLiteral("fctBackupPath"), 5, QStringLiteral("Ungültig"));
    // The dialog count stays at 2: during a run the error went to the sink instead.
    EXPECT_EQ(ui_.calls.size(), 2u);
    ASSERT_EQ(sink_.messages.size(), 1u);
    EXPECT_EQ(sink_.messages[0].text, QStringLiteral("Fehler in fctBackupPath: [5] Ungültig"));
    EXPECT_EQ(sink_.messages[0].symbol, RunMessage::Symbol::Stop);
    EXPECT_TRUE(sink_.messages[0].countsAsError);
}

TEST_F(MessagesTest, ErrorWhileShowingAnErrorIsIgnored)
{
    ui_.fail = true;
    EXPECT_NO_THROW(subShowError(QStringLiteral("subX"), 1, QStringLiteral("y")));
}
