// The default key map and the effect of every editing key, with echo on and off.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "edline/edline.h"
#include "session.h"
#include "support/test_board.h"

namespace {

using edtest::Session;

// The map remembers a carriage return in the caller's state: 13 gives 10 and leaves -1, and a 10
// that finds a negative state gives 0. CR LF therefore yields 10 and then 0, which is one line
// end, while a lone LF still yields 10.
TEST(EdLineKeyMap, TurnsCarriageReturnAndLineFeedIntoOneLineEnd) {
    struct Case {
        std::int32_t raw;
        std::int32_t stateBefore;
        std::int32_t code;
        std::int32_t stateAfter;
    };
    // The -7 row shows that any negative state counts, not just -1, and the 'a' row that another
    // key in between clears it.
    const Case cases[] = {
        {13, 0, 10, -1}, {13, -1, 10, -1}, {13, 5, 10, -1},   {10, -1, 0, 0}, {10, -7, 0, 0},
        {10, 0, 10, 0},  {10, 3, 10, 0},   {'a', -1, 'a', 0}, {0, -1, 0, 0},  {27, 0, 27, 0},
        {8, -1, 8, 0},   {255, 2, 255, 0}, {127, 0, 127, 0},
    };
    for (const Case& c : cases) {
        // A copy, because the call overwrites the state that the failure messages still name.
        std::int32_t state = c.stateBefore;
        EXPECT_EQ(zel::EdLineKeyMap(c.raw, &state), c.code) << c.raw << " after " << c.stateBefore;
        EXPECT_EQ(state, c.stateAfter) << c.raw << " after " << c.stateBefore;
    }
}

class EdLineKeys : public ::testing::Test {
protected:
    void SetUp() override { testboard::reset(); }
};

// Each case starts from its default text with the cursor at its end; the keys run out, so the
// read ends with -1 and the output is exactly the default text and what the keys wrote.
struct KeyCase {
    const char* name;
    const char* text;
    // Raw codes, before the key map: 1, 2, 5 and 6 are Ctrl-A, B, E and F, and 8 is backspace.
    std::vector<std::int32_t> keys;
    const char* edited;
    const char* withEcho;
    const char* withoutEcho;
};

// In "12:34" three Ctrl-B take the cursor from 5 to 2, and backspace deletes the 2. With echo it
// writes one \b to column 1, then ":34" and a blank over the old last character, then four \b from
// column 5 back to 1. Without echo the steps of Ctrl-B, Ctrl-F and typed characters write nothing
// themselves, but Ctrl-A, Ctrl-E and the redrawn rest still do.
const KeyCase keyCases[] = {
    {"backspace at the end", "abc", {8}, "ab", "\b \b", " \b"},
    {"backspace after the 2 of 12:34",
     "12:34",
     {2, 2, 2, 8},
     "1:34",
     "\b\b\b"
     "\b:34 \b\b\b\b",
     ":34 \b\b\b\b"},
    {"backspace at the start", "abc", {1, 8}, "abc", "\b\b\b", "\b\b\b"},
    {"Ctrl-B steps left", "abc", {2, 2}, "abc", "\b\b", ""},
    {"Ctrl-B at the start", "abc", {1, 2}, "abc", "\b\b\b", "\b\b\b"},
    {"Ctrl-F steps right over the text", "abc", {1, 6, 6}, "abc", "\b\b\bab", "\b\b\b"},
    {"Ctrl-F at the end", "abc", {6}, "abc", "", ""},
    {"Ctrl-A at the start", "abc", {1, 1}, "abc", "\b\b\b", "\b\b\b"},
    {"Ctrl-E from the middle", "abcd", {2, 2, 2, 5}, "abcd", "\b\b\bbcd", "bcd"},
    {"Ctrl-E at the end", "abc", {5}, "abc", "", ""},
    {"x after the a of abc",
     "abc",
     {1, 6, 'x'},
     "axbc",
     "\b\b\bax"
     "bc\b\b",
     "\b\b\bbc\b\b"},
    {"Ctrl-A then typing redraws the rest",
     "ab",
     {1, 'x', 'y'},
     "xyab",
     "\b\b"
     "xab\b\b"
     "yab\b\b",
     "\b\b"
     "ab\b\b"
     "ab\b\b"},
    {"space and tilde are printable", "", {' ', '~'}, " ~", " ~", ""},
    {"DEL rings and deletes nothing", "abc", {127}, "abc", "\a", "\a"},
    {"characters 128 to 255 ring", "abc", {128, 200, 255}, "abc", "\a\a\a", "\a\a\a"},
    {"other control characters ring",
     "abc",
     {0, 3, 4, 9, 11, 12, 31},
     "abc",
     "\a\a\a\a\a\a\a",
     "\a\a\a\a\a\a\a"},
    {"history keys do nothing", "abc", {27, 18, 22}, "abc", "", ""},
    {"an escape sequence is text", "abc", {27, '[', 'A'}, "abc[A", "[A", ""},
    {"only -1 ends the read", "abc", {-2, 256, 1000}, "abc", "\a\a\a", "\a\a\a"},
};

TEST_F(EdLineKeys, WriteExactlyTheirBytesWithAndWithoutEcho) {
    for (const KeyCase& c : keyCases) {
        // Without a history store the history flag changes nothing.
        for (std::uint32_t mode :
             {zel::EdLineModeEcho, 0u, zel::EdLineModeEcho | zel::EdLineModeHistory}) {
            SCOPED_TRACE(std::string(c.name) + " in mode " + std::to_string(mode));
            // A new session for each mode, so that no text or key state carries over.
            Session session(mode);
            for (std::int32_t key : c.keys) session.type({key});
            edtest::ReadResult r = session.read(c.text);
            EXPECT_EQ(r.result, -1);
            EXPECT_EQ(r.text, c.edited);
            // Masked rather than compared, since echo may come together with the history flag.
            const bool echo = (mode & zel::EdLineModeEcho) != 0;
            EXPECT_EQ(r.output, std::string(c.text) + (echo ? c.withEcho : c.withoutEcho));
        }
    }
}

// 'a' becomes 353 and '-' becomes 301, so each rings. An editor that looked only at the low byte
// would insert them instead; 'q' passes unchanged and is the one character kept.
TEST_F(EdLineKeys, ReplacedKeyMapCodesBeyondAByteAreNotPrintable) {
    Session session;
    // A key map whose codes lie a byte's worth above the printable ones.
    zel::EdLineRegisterKeymap(session.editor(), [](std::int32_t ch, std::int32_t*) {
        return ch == 'q' ? ch : ch + 256;
    });
    session.type("a-q");
    edtest::ReadResult r = session.read("");
    EXPECT_EQ(r.text, "q");
    EXPECT_EQ(r.output, "\a\aq");

    zel::EdLineRegisterKeymap(session.editor(), nullptr);  // back to the default map
    // The default map turns this 13 into 10, which accepts the line, and the result is the length
    // of "ok". The replaced map would have made it 269.
    session.type("\r");
    EXPECT_EQ(session.read("ok").result, 2);
}

}  // namespace
