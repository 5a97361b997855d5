// Whole reads: defaults, line ends, full lines, end of input, and the console defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "edline/edline.h"
#include "kit/stdio.h"
#include "session.h"
#include "support/test_board.h"

namespace {

using edtest::ReadResult;
using edtest::Session;

// Runs whole line reads and compares the result, the edited buffer and the exact bytes written.
// Most tests go through a Session, which queues keys and hands each read a fresh buffer; keys a
// read does not take stay queued for the next read of that session. The console fixture further
// down leaves the editor on its default input and output, so the bytes there also pass through the
// device. The board's state is global, so a reset comes before an editor is opened.
class EdLineRead : public ::testing::Test {
protected:
    void SetUp() override { testboard::reset(); }
};

TEST_F(EdLineRead, EnterAcceptsTheTextWhereverTheCursorStands) {
    struct Case {
        const char* text;
        const char* keys;
        std::int32_t length;
        const char* output;
    };
    // The last case edits in the middle. Ctrl-B writes one \b, deleting the b writes "\bc \b\b"
    // (step left, redraw the tail, blank the freed cell, step back), and z writes "zc\b". Enter
    // then returns all of "azc" although the cursor stands before the c.
    const Case cases[] = {
        {"12:34", "\n", 5, "12:34\r\n"},
        {"", "\n", 0, "\r\n"},
        {"12:34", "\r", 5, "12:34\r\n"},
        {"abc", "\x01\n", 3, "abc\b\b\b\r\n"},
        {"abc", "\x02\bz\r", 3, "abc\b\bc \b\bzc\b\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + std::string(" with ") + testing::PrintToString(c.keys));
        Session session;
        session.type(c.keys);
        ReadResult r = session.read(c.text);
        EXPECT_EQ(r.result, c.length);
        EXPECT_EQ(r.result, static_cast<std::int32_t>(r.text.size()));
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(session.keysLeft(), 0u);
    }
}

TEST_F(EdLineRead, DefaultFillingTheWholeBufferIsCutToItsSizeLessOne) {
    std::string full(80, ' ');
    // The 80 characters run from '!' to 'p' without repeats, so a cut at the wrong place or a
    // shifted text shows in the comparison.
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<char>('!' + i);
    const std::string kept = full.substr(0, 79);
    Session session;
    session.type("\n");
    ReadResult r = session.read(full, 80);
    EXPECT_EQ(r.result, 79);
    EXPECT_EQ(r.text, kept);
    EXPECT_EQ(r.output, kept + "\r\n");
}

TEST_F(EdLineRead, FullLineRefusesCharactersWithABellAnywhere) {
    const std::string full(79, 'k');
    Session session;
    // The three z keys meet the full line at its end, at its start and after its first character.
    // Moving right redraws the character passed over, hence the single "k" between the last two
    // bells. A key after a \x escape must not be a hex digit, or the compiler takes it into the
    // escape.
    session.type("z\x01z\x06z");
    ReadResult r = session.read(full, 80);
    EXPECT_EQ(r.text, full);
    EXPECT_EQ(r.output, full + "\a" + std::string(79, '\b') + "\a" + "k" + "\a");

    // A deletion makes room for exactly one character again.
    session.type("\byz\n");
    r = session.read(full, 80);
    EXPECT_EQ(r.result, 79);
    EXPECT_EQ(r.text, std::string(78, 'k') + "y");
    EXPECT_EQ(r.output, full + "\b \b" + "y" + "\a" + "\r\n");
}

TEST_F(EdLineRead, SmallBuffersKeepTheirLastByteForTheTerminator) {
    struct Case {
        std::int32_t size;
        const char* text;
        const char* keys;
        const char* edited;
    };
    // No case types a line end, so the reads stop at the end of input with -1 and leave the edited
    // text in the buffer. In the last one "abcdef" is cut to "abc", the cursor goes to the start
    // and two to the right, b is deleted and z takes its place: "azc".
    const Case cases[] = {
        {1, "", "ab", ""},   // no character fits at all
        {1, "xyz", "", ""},  // the default is cut to nothing
        {2, "", "ab", "a"},
        {4, "ab", "\x01x", "xab"},  // insertion that fills the line
        {4, "ab", "\x01xy", "xab"},
        {4, "abc", "\x01\x06\b", "bc"},
        {4, "abc", "\x02\x02\b\b", "bc"},
        {4, "abc", "\b\b\b\b", ""},
        {4, "abcdef", "\x01\x06\x06\bz", "azc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, " + c.text + " with " +
                     testing::PrintToString(c.keys));
        Session session;
        session.type(c.keys);
        ReadResult r = session.read(c.text, c.size);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.text, c.edited);
    }
}

TEST_F(EdLineRead, SizeWithoutALastByteIsRefusedUntouched) {
    // The editor is called directly because Session::read turns the size into an allocation size,
    // which a negative number would make huge. INT32_MIN is the value for which size - 1
    // overflows.
    for (std::int32_t size : {0, -1, INT32_MIN}) {
        Session session;
        session.type("\r");
        char byte = 'q';
        EXPECT_EQ(zel::EdLineRead(session.editor(), &byte, size), -1);
        EXPECT_EQ(byte, 'q');
        // The refusal comes before any input is taken, so the queued CR is still there.
        EXPECT_EQ(session.keysLeft(), 1u);
    }
}

TEST_F(EdLineRead, EndOfInputBeforeAnyKeyLeavesTheDefaultShownAndKept) {
    Session session;
    ReadResult r = session.read("12:34");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.text, "12:34");
    EXPECT_EQ(r.output, "12:34");
}

TEST_F(EdLineRead, EndOfInputKeepsThePartlyEditedText) {
    Session session;
    // x goes in at the start, giving "xabc", then Ctrl-E moves to the end and the deletion takes
    // the c.
    session.type("\x01x\x05\b");
    ReadResult r = session.read("abc");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.text, "xab");
}

// Keys are typed once and shared by successive reads, as on a terminal.
TEST_F(EdLineRead, LineEndsAcrossReads) {
    struct Case {
        const char* name;
        const char* keys;
        std::string secondOutput;  // of the read after the first line end, default "d"
        std::int32_t secondResult;
    };
    // A CR ends its line at once and marks only a directly following LF, which then rings instead
    // of ending another line. In the first case the second read therefore shows d, rings, takes q
    // and returns 2 for "dq".
    const Case cases[] = {
        {"CR LF: the LF reaches the next read and rings", "\r\nq\n", "d\aq\r\n", 2},
        {"two CRs end two lines", "\r\r", "d\r\n", 1},
        {"LF then CR ends two lines", "\n\r", "d\r\n", 1},
        {"two LFs end two lines", "\n\n", "d\r\n", 1},
        {"a lone LF ends the line, the next read finds no key", "\n", "d", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        session.type(c.keys);
        ReadResult first = session.read("abc");
        EXPECT_EQ(first.result, 3);
        EXPECT_EQ(first.output, "abc\r\n");
        ReadResult second = session.read("d");
        EXPECT_EQ(second.output, c.secondOutput);
        EXPECT_EQ(second.result, c.secondResult);
        EXPECT_EQ(session.keysLeft(), 0u);
    }
}

TEST_F(EdLineRead, KeyMapStateOutlivesTheRead) {
    Session session;
    session.type("\r");
    EXPECT_EQ(session.read("a").result, 1);
    // A negative state means that the last key was a CR. It lives in the editor and not in the
    // read, since the LF of a CR LF pair arrives in a later read.
    EXPECT_LT(session.editor()->keyMapState, 0);
    EXPECT_EQ(session.read("b").result, -1);  // the end of input changes nothing
    EXPECT_LT(session.editor()->keyMapState, 0);
    session.type("\n\n");
    ReadResult r = session.read("c");
    // The first LF still belongs to the CR of two reads before and rings; it also clears the
    // state, so the second LF ends the line.
    EXPECT_EQ(r.output, "c\a\r\n");
    EXPECT_EQ(session.editor()->keyMapState, 0);
}

TEST(EdLineOpen, SetsTheRecordFromTheModeAndTheStandardStreams) {
    testboard::reset();
    const std::size_t heapBefore = testboard::heapInUse();
    for (std::uint32_t mode : {0u, 1u, 4u, 5u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(mode);
        // The mode is stored as given, unknown bits included. Each editor is closed within its
        // round, which the heap comparison after the loop relies on.
        zel::LineEditor* editor = zel::EdLineOpen(mode);
        ASSERT_NE(editor, nullptr);
        EXPECT_NE(editor->inputFunc, nullptr);
        EXPECT_EQ(editor->inputParam, zel::stdin);
        EXPECT_NE(editor->outputFunc, nullptr);
        EXPECT_EQ(editor->outputParam, zel::stdout);
        EXPECT_EQ(editor->keyMapFunc, &zel::EdLineKeyMap);
        EXPECT_EQ(editor->modeFlags, mode);
        EXPECT_EQ(editor->keyMapState, 0);
        EXPECT_EQ(editor->editHistory, nullptr);
        zel::EdLineClose(editor);
    }
    EXPECT_EQ(testboard::heapInUse(), heapBefore);
}

TEST(EdLineOpen, FailsWithoutHeapAndCloseIgnoresNull) {
    testboard::reset();
    const std::size_t heapBefore = testboard::heapInUse();
    // One byte less than the record needs, the largest limit at which the open must still fail.
    testboard::setHeapLimit(sizeof(zel::LineEditor) - 1);
    EXPECT_EQ(zel::EdLineOpen(zel::EdLineModeEcho), nullptr);
    // A limit of 0 means no heap at all, not an unlimited one, so this open fails too.
    testboard::setHeapLimit(0);
    EXPECT_EQ(zel::EdLineOpen(zel::EdLineModeEcho), nullptr);
    EXPECT_EQ(testboard::heapInUse(), heapBefore);
    zel::EdLineClose(nullptr);
}

class EdLineConsole : public ::testing::Test {
protected:
    // The streams are bound to the device before the editor opens on them. If the open fails, the
    // assertion skips the test body but TearDown still runs, with a null editor that the close
    // accepts.
    void SetUp() override {
        testboard::reset();
        zel::freopen("dbgu", "r", zel::stdin);
        zel::freopen("dbgu", "w", zel::stdout);
        editor = zel::EdLineOpen(zel::EdLineModeEcho);
        ASSERT_NE(editor, nullptr);
    }
    void TearDown() override { zel::EdLineClose(editor); }

    std::int32_t read(const std::string& text) {
        // At most 79 characters are copied and the NUL goes right behind them, so a short text
        // such as "ok" hides what an earlier read left in the buffer.
        text.copy(buffer, sizeof buffer - 1);
        buffer[std::min(text.size(), sizeof buffer - 1)] = '\0';
        return zel::EdLineRead(editor, buffer, sizeof buffer);
    }

    zel::LineEditor* editor = nullptr;
    char buffer[80] = {};
};

TEST_F(EdLineConsole, EditsThroughTheConsoleDevice) {
    // Ctrl-B puts the cursor before the 4, so the deletion takes the 3 and redraws the 4.
    testboard::setConsoleInput("\x02\b\r");
    EXPECT_EQ(read("12:34"), 4);
    EXPECT_STREQ(buffer, "12:4");
    // The device sends the line feed as CR LF, after the editor's own CR.
    EXPECT_EQ(testboard::takeConsoleOutput(), "12:34\b\b4 \b\b\r\r\n");
}

TEST_F(EdLineConsole, CarriageReturnLineFeedEndsTwoReadsThere) {
    testboard::setConsoleInput("\r\n");
    EXPECT_EQ(read("+05:00"), 6);
    // Here the LF ends the second read, whereas with the scripted input of LineEndsAcrossReads it
    // rings.
    EXPECT_EQ(read("2024/03/15"), 10);
    EXPECT_STREQ(buffer, "2024/03/15");
    EXPECT_EQ(testboard::takeConsoleOutput(), "+05:00\r\r\n2024/03/15\r\r\n");
    EXPECT_THROW(read("x"), testboard::InputExhausted);  // the next read waits for a key
}

TEST_F(EdLineConsole, UnboundInputEndsTheRead) {
    // With no device behind the streams even the default text is not written, and the CR waiting
    // at the console does not end the read with a length.
    zel::stdin->device = nullptr;
    zel::stdout->device = nullptr;
    testboard::setConsoleInput("\r");
    EXPECT_EQ(read("abc"), -1);
    EXPECT_EQ(testboard::takeConsoleOutput(), "");
}

TEST_F(EdLineConsole, NullRegistrationsRestoreTheDefaults) {
    int marker = 0;
    Session other;  // a scripted input and output to replace and then restore
    zel::EdLineRegisterInput(editor, other.editor()->inputFunc, other.editor()->inputParam);
    zel::EdLineRegisterOutput(editor, other.editor()->outputFunc, other.editor()->outputParam);
    // A null function selects the default, but the parameter is stored as passed. The marker is no
    // stream, so the read below works only if the defaults do not use their parameter as one.
    zel::EdLineRegisterInput(editor, nullptr, &marker);
    zel::EdLineRegisterOutput(editor, nullptr, &marker);
    EXPECT_EQ(editor->inputParam, &marker);
    EXPECT_EQ(editor->outputParam, &marker);
    testboard::setConsoleInput("\r");
    EXPECT_EQ(read("ok"), 2);
    EXPECT_EQ(testboard::takeConsoleOutput(), "ok\r\r\n");
}

}  // namespace
