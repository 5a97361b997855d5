// printf on the console: through putchar, as the device sends it (each "\n" as "\r\n").
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kit/stdio.h"
#include "support/test_board.h"

namespace {

class PrintfOnConsole : public ::testing::Test {
protected:
    void SetUp() override {
        testboard::reset();
        ASSERT_NE(zel::freopen("dbgu", "w", zel::stdout), nullptr);
    }
};

TEST_F(PrintfOnConsole, ProgramTextsArriveWithLineFeedsAsCrLf) {
    const int written = zel::printf("\nBad hours: %ld is not within range -12..+12\n", -13L);
    EXPECT_EQ(testboard::takeConsoleOutput(),
              "\r\nBad hours: -13 is not within range -12..+12\r\n");
    // The count is of characters formatted, not of what the device adds.
    EXPECT_EQ(written,
              ::snprintf(nullptr, 0, "\nBad hours: %ld is not within range -12..+12\n", -13L));

    EXPECT_EQ(zel::printf("\r%s   ", "Fri, 15 Mar 2024 14:07:33"), 29);
    EXPECT_EQ(testboard::takeConsoleOutput(), "\rFri, 15 Mar 2024 14:07:33   ");

    EXPECT_EQ(zel::printf("Enter date, use format YYYY/MM/DD  : "), 37);
    EXPECT_EQ(testboard::takeConsoleOutput(), "Enter date, use format YYYY/MM/DD  : ");
}

// Nothing is held back in a buffer: a text longer than any scratch space arrives whole.
TEST_F(PrintfOnConsole, LongOutputArrivesWhole) {
    const std::string text(3000, 'w');
    EXPECT_EQ(zel::printf("%s|%300d|%300s|", text.c_str(), 5, "x"), 3000 + 300 + 300 + 3);
    const std::string expected =
        text + "|" + std::string(299, ' ') + "5|" + std::string(299, ' ') + "x|";
    EXPECT_EQ(testboard::takeConsoleOutput(), expected);
}

// Every byte passes unchanged but for the device's own "\n" -> "\r\n", high bytes included.
TEST_F(PrintfOnConsole, EveryByteReachesTheConsole) {
    std::string expected;
    for (int ch = 0; ch < 256; ++ch) {
        EXPECT_EQ(zel::printf("%c", ch), 1);
        if (ch == '\n') expected += '\r';
        expected += static_cast<char>(ch);
    }
    EXPECT_EQ(zel::printf("%s", "\xe9t\xe9"), 3);
    expected += "\xe9t\xe9";
    EXPECT_EQ(testboard::takeConsoleOutput(), expected);
}

TEST_F(PrintfOnConsole, EmptyTextWritesNothing) {
    EXPECT_EQ(zel::printf("%s", ""), 0);
    EXPECT_EQ(testboard::takeConsoleOutput(), "");
}

// The string variants never fall back to the console, not even with no room at all.
TEST_F(PrintfOnConsole, StringVariantsStayOffTheConsole) {
    char buffer[8];
    EXPECT_EQ(zel::snprintf(nullptr, 0, "%d", 1234), 4);
    EXPECT_EQ(zel::snprintf(buffer, sizeof buffer, "%s", "abc"), 3);
    EXPECT_EQ(zel::sprintf(buffer, "%c", 'z'), 1);
    EXPECT_EQ(testboard::takeConsoleOutput(), "");
}

TEST(PrintfUnbound, CountsWithoutWriting) {
    testboard::reset();
    EXPECT_EQ(zel::printf("%04d\n", 7), 5);
    EXPECT_EQ(testboard::takeConsoleOutput(), "");
}

}  // namespace
