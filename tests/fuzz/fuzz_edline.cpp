// libFuzzer target: arbitrary bytes as keys. After every key the buffer is terminated within
// its size and holds what the reference editor holds; with echo the terminal line shows
// exactly that text with its cursor at the editor's cursor.
//
// Needs the kit headers (platform/) and lib/edline on the include path and is linked with
// lib/edline/edline.cpp and lib/edline/keymap.cpp; the kit itself is stubbed below.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "edline/edline.h"
#include "edline/editor_model.h"
#include "kit/stdio.h"
#include "kit/stdlib.h"
#include "edline/terminal_model.h"

namespace zel {

namespace {
FILE standardInput = {nullptr};
FILE standardOutput = {nullptr};
}  // namespace

FILE* stdin = &standardInput;
FILE* stdout = &standardOutput;

void* calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void free(void* block) { std::free(block); }
int getchar() { return -1; }
int putchar(int ch) { return ch; }

}  // namespace zel

namespace {

constexpr std::uint8_t kEcho = 1;
constexpr std::uint8_t kWideKeyMap = 2;  // the top half of the bytes maps above a byte's range

struct Run {
    const std::uint8_t* keys;
    std::size_t keyCount;
    std::size_t next;
    char* buffer;
    std::size_t size;
    bool echo;
    bool accepted;
    edtest::EditorModel model;
    edtest::TerminalModel terminal;
};

void require(bool ok) {
    if (!ok) __builtin_trap();
}

std::string bufferText(const Run& run) {
    const auto* end = static_cast<const char*>(std::memchr(run.buffer, '\0', run.size));
    require(end != nullptr);
    return std::string(run.buffer, static_cast<std::size_t>(end - run.buffer));
}

void checkState(const Run& run) {
    const std::string text = bufferText(run);
    require(text.size() <= run.size - 1);
    require(text == run.model.text());
    if (run.echo) {
        require(run.terminal.faults() == 0);
        require(run.terminal.showsExactly(text));
        require(run.terminal.column() == run.model.cursor());
    }
}

std::int32_t input(void* param) {
    Run& run = *static_cast<Run*>(param);
    checkState(run);
    if (run.next == run.keyCount) return -1;
    const std::int32_t key = run.keys[run.next++];
    run.accepted = run.model.key(key);
    return key;
}

int output(void* param, std::int32_t ch) {
    Run& run = *static_cast<Run*>(param);
    require(ch >= 0 && ch <= 255);
    run.terminal.put(ch);
    return 0;
}

std::int32_t wideKeyMap(std::int32_t ch, std::int32_t* state) {
    const std::int32_t code = zel::EdLineKeyMap(ch, state);
    return ch >= 128 ? code - 128 + 256 : code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    if (length < 3) return 0;
    const std::size_t size = 1 + data[0] % 100u;
    const std::uint8_t flags = data[1];
    const std::size_t defaultLength = data[2] < length - 3 ? data[2] : length - 3;

    // A printable default; longer than the buffer means unterminated.
    std::string text(defaultLength, ' ');
    for (std::size_t i = 0; i < defaultLength; ++i) {
        text[i] = static_cast<char>(32 + data[3 + i] % 95u);
    }
    char* buffer = static_cast<char*>(std::malloc(size));  // exactly size: overruns are caught
    std::memcpy(buffer, text.data(), text.size() < size ? text.size() : size);
    if (text.size() < size) buffer[text.size()] = '\0';

    zel::LineEditor* editor = zel::EdLineOpen((flags & kEcho) != 0 ? zel::EdLineModeEcho : 0u);
    require(editor != nullptr);
    Run run{data + 3 + defaultLength,
            length - 3 - defaultLength,
            0,
            buffer,
            size,
            (flags & kEcho) != 0,
            false,
            {},
            {}};
    zel::EdLineRegisterInput(editor, input, &run);
    zel::EdLineRegisterOutput(editor, output, &run);
    if ((flags & kWideKeyMap) != 0) zel::EdLineRegisterKeymap(editor, wideKeyMap);

    // Each accepted line is the default of the next read, until the keys run out.
    std::string shown = text;
    for (;;) {
        run.model.begin(shown, size - 1);
        run.terminal = edtest::TerminalModel();
        run.accepted = false;
        const std::int32_t result =
            zel::EdLineRead(editor, buffer, static_cast<std::int32_t>(size));
        const std::string edited = bufferText(run);
        require(edited == run.model.text());
        if (!run.accepted) {
            require(result == -1 && run.next == run.keyCount);
            break;
        }
        require(result == static_cast<std::int32_t>(edited.size()));
        require(run.terminal.column() == 0 && run.terminal.row() == 1);
        shown = edited;
    }

    zel::EdLineClose(editor);
    std::free(buffer);
    return 0;
}
