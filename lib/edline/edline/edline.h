// Line editor: reads one line from the terminal, editing a default text in place.
#pragma once

#include <cstdint>

namespace zel {

// An edit history; no store is provided, so an editor's history slot stays null.
struct EdLineHistory;

inline constexpr std::uint32_t EdLineModeEcho = 1u;     // typed keys and single steps are echoed
inline constexpr std::uint32_t EdLineModeHistory = 4u;  // asks for an edit history

struct LineEditor {
    std::int32_t (*inputFunc)(void* param);  // next character 0..255, or -1: no more input
    void* inputParam;
    int (*outputFunc)(void* param, std::int32_t ch);  // result ignored
    void* outputParam;
    std::int32_t (*keyMapFunc)(std::int32_t ch, std::int32_t* state);  // raw key -> editing code
    std::uint32_t modeFlags;
    std::int32_t keyMapState;  // negative right after a carriage return
    EdLineHistory* editHistory;
};

// A new editor on the standard streams as bound now, or null when the heap has no room.
LineEditor* EdLineOpen(std::uint32_t mode);
// Null is ignored.
void EdLineClose(LineEditor* editor);

// Shows the buffer's text, lets the operator edit it, and answers the accepted line's length
// (0..size-1), or -1 when the input function reported -1. size must be at least 1.
std::int32_t EdLineRead(LineEditor* editor, char* buffer, std::int32_t size);

// A null func restores the default; param is stored either way.
void EdLineRegisterInput(LineEditor* editor, std::int32_t (*func)(void* param), void* param);
void EdLineRegisterOutput(LineEditor* editor, int (*func)(void* param, std::int32_t ch),
                          void* param);
void EdLineRegisterKeymap(LineEditor* editor,
                          std::int32_t (*func)(std::int32_t ch, std::int32_t* state));

// The default key map: CR, LF and CR LF each end one line.
std::int32_t EdLineKeyMap(std::int32_t ch, std::int32_t* state);

}  // namespace zel
