/*
 * Edits one line of text in the caller's buffer, moving about the terminal with backspaces and
 * rewritten characters alone, which relies on each character taking one column. EdLineOpen makes
 * an editor with default input, output and key map, the register functions may replace these, and
 * EdLineRead then loops: it fetches a character, passes it through the key map and acts on the
 * resulting code. A line feed code or an input of -1 ends the loop.
 */
#include "edline/edline.h"

#include <cstddef>
#include <cstring>

#include "kit/stdio.h"
#include "kit/stdlib.h"

namespace zel {

namespace {

constexpr std::int32_t kCtrlA = 1;
constexpr std::int32_t kCtrlB = 2;
constexpr std::int32_t kCtrlE = 5;
constexpr std::int32_t kCtrlF = 6;
constexpr std::int32_t kBell = 7;
constexpr std::int32_t kBackspace = 8;
constexpr std::int32_t kLineFeed = 10;
constexpr std::int32_t kCarriageReturn = 13;
constexpr std::int32_t kCtrlR = 18;
constexpr std::int32_t kCtrlV = 22;
constexpr std::int32_t kEscape = 27;
constexpr std::int32_t kSpace = 32;
constexpr std::int32_t kTilde = 126;

// The parameter is ignored, so the default input reads through getchar whatever inputParam holds.
std::int32_t EdLineGetChar(void*) { return getchar(); }

int EdLinePutChar(void*, std::int32_t ch) { return putchar(ch); }

// A count of 0 or less writes nothing, so callers need no test for a cursor already in place.
void PrintCharacter(LineEditor* editor, std::int32_t ch, std::int32_t count) {
    for (; count > 0; --count) editor->outputFunc(editor->outputParam, ch);
}

void PrintString(LineEditor* editor, const char* text) {
    for (; *text != '\0'; ++text) {
        // As a byte 0..255, whatever the signedness of char.
        editor->outputFunc(editor->outputParam, static_cast<unsigned char>(*text));
    }
}

}  // namespace

// calloc leaves keyMapState 0, so a line feed as the very first key counts as a line end.
LineEditor* EdLineOpen(std::uint32_t mode) {
    auto* editor = static_cast<LineEditor*>(calloc(1, sizeof(LineEditor)));
    if (editor == nullptr) return nullptr;
    editor->inputFunc = EdLineGetChar;
    editor->inputParam = stdin;
    editor->outputFunc = EdLinePutChar;
    editor->outputParam = stdout;
    editor->keyMapFunc = EdLineKeyMap;
    editor->modeFlags = mode;
    // No history store exists: with the history flag the slot stays null as well.
    editor->editHistory = nullptr;
    return editor;
}

void EdLineClose(LineEditor* editor) {
    if (editor == nullptr) return;
    free(editor);
}

void EdLineRegisterInput(LineEditor* editor, std::int32_t (*func)(void*), void* param) {
    editor->inputFunc = func != nullptr ? func : EdLineGetChar;
    editor->inputParam = param;
}

void EdLineRegisterOutput(LineEditor* editor, int (*func)(void*, std::int32_t), void* param) {
    editor->outputFunc = func != nullptr ? func : EdLinePutChar;
    editor->outputParam = param;
}

// keyMapState is not reset here: a new map starts from the state the old one left.
void EdLineRegisterKeymap(LineEditor* editor, std::int32_t (*func)(std::int32_t, std::int32_t*)) {
    editor->keyMapFunc = func != nullptr ? func : EdLineKeyMap;
}

// Throughout the loop 0 <= cursor <= length <= size - 1 holds, and the buffer stays
// NUL-terminated.
std::int32_t EdLineRead(LineEditor* editor, char* buffer, std::int32_t size) {
    if (size < 1) return -1;  // there is no last byte to terminate the text in
    // Bounds the strlen below; a default text that fills the buffer loses its last byte.
    buffer[size - 1] = '\0';
    const std::int32_t maxLength = size - 1;
    const bool echo = (editor->modeFlags & EdLineModeEcho) != 0;
    std::int32_t length = static_cast<std::int32_t>(std::strlen(buffer));
    std::int32_t cursor = length;
    PrintString(editor, buffer);

    for (;;) {
        const std::int32_t ch = editor->inputFunc(editor->inputParam);
        // Edits made so far remain in the buffer.
        if (ch == -1) return -1;
        // The state lives in the editor, not in this call: a carriage return ends one read, and
        // the next read can still recognise the line feed that belongs to it.
        const std::int32_t code = editor->keyMapFunc(ch, &editor->keyMapState);
        switch (code) {
        // The whole line is accepted wherever the cursor stands, and no line feed is stored.
        case kLineFeed:
            PrintCharacter(editor, kCarriageReturn, 1);
            PrintCharacter(editor, kLineFeed, 1);
            return length;
        case kBackspace:
            if (cursor == 0) break;
            --cursor;
            --length;
            // Bytes up to the last one move left; the last byte, NUL, is no destination.
            std::memmove(buffer + cursor, buffer + cursor + 1,
                         static_cast<std::size_t>(maxLength - cursor));
            if (echo) PrintCharacter(editor, kBackspace, 1);
            PrintString(editor, buffer + cursor);
            PrintCharacter(editor, kSpace, 1);  // blanks the column the line no longer covers
            // With "abcd" and the cursor at 2, the text becomes "acd" and the cursor 1; "cd" and
            // the blank cover 3 columns, so 3 - 1 + 1 = 3 backspaces lead back.
            PrintCharacter(editor, kBackspace, length - cursor + 1);
            break;
        case kCtrlB:
            if (cursor == 0) break;
            --cursor;
            if (echo) PrintCharacter(editor, kBackspace, 1);
            break;
        case kCtrlF:
            if (cursor == length) break;
            // Writing the character already under the cursor moves one column right without
            // changing the display.
            if (echo) PrintCharacter(editor, static_cast<unsigned char>(buffer[cursor]), 1);
            ++cursor;
            break;
        case kCtrlA:
            PrintCharacter(editor, kBackspace, cursor);
            cursor = 0;
            break;
        case kCtrlE:
            PrintString(editor, buffer + cursor);
            cursor = length;
            break;
        case kEscape:
        case kCtrlR:
        case kCtrlV:
            break;  // history keys: there is never a history to recall from
        default:
            // A size of 1 leaves maxLength 0, so every character typed is refused with the bell.
            if (code < kSpace || code > kTilde || length == maxLength) {
                PrintCharacter(editor, kBell, 1);
                break;
            }
            // Bytes cursor..maxLength-2 move one place right; the last byte stays NUL.
            std::memmove(buffer + cursor + 1, buffer + cursor,
                         static_cast<std::size_t>(maxLength - cursor - 1));
            buffer[cursor] = static_cast<char>(code);
            ++cursor;
            ++length;
            if (echo) PrintCharacter(editor, code, 1);
            PrintString(editor, buffer + cursor);
            // Typing X at cursor 1 of "abc" gives "aXbc" with cursor 2; after "bc" is redrawn, 4 -
            // 2 = 2 backspaces return to the cursor.
            PrintCharacter(editor, kBackspace, length - cursor);
            break;
        }
    }
}

}  // namespace zel
