// Random editing sessions: after every key the terminal line shows exactly the buffer's text
// and the terminal's cursor stands at the editor's cursor.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "edline/edline.h"
#include "editor_model.h"
#include "support/test_board.h"
#include "terminal_model.h"

namespace {

// The budget of one seed, spread over many reads; keysTyped_ counts towards it and is not reset
// between reads.
constexpr int kKeysPerRun = 5000;
constexpr int kMaxKeysPerRead = 40;

// Drives the editor and a model side by side. run() calls readOnce(), which enters EdLineRead; the
// editor then calls back into input() for keys and output() for bytes. The checks sit mostly in
// input(), because a request for a key means that the previous one is fully handled.
class RandomSession {
public:
    explicit RandomSession(std::uint32_t seed) : random_(seed) {}

    // Runs reads until the key budget is spent; the first mismatch found, or empty.
    std::string run(zel::LineEditor* editor) {
        zel::EdLineRegisterInput(editor, &RandomSession::input, this);
        zel::EdLineRegisterOutput(editor, &RandomSession::output, this);
        while (keysTyped_ < kKeysPerRun && failure_.empty()) readOnce(editor);
        return failure_;
    }

private:
    void readOnce(zel::LineEditor* editor) {
        const std::int32_t size = pick(1, 16);
        const std::size_t bytes = static_cast<std::size_t>(size);
        // Up to two characters more than fit: a size of 4 gives texts of 0 to 5 characters, of
        // which the model keeps 3.
        std::string text(static_cast<std::size_t>(pick(0, size + 1)), ' ');
        for (char& ch : text) ch = static_cast<char>(pick(32, 126));
        buffer_.reset(new char[bytes]());
        // A text as long as the buffer or longer leaves no terminator here, so cutting it is up to
        // the editor.
        std::memcpy(buffer_.get(), text.data(), std::min(bytes, text.size()));
        bufferSize_ = bytes;
        terminal_ = edtest::TerminalModel();
        // The model is kept from read to read, not made anew, because a line feed that opens this
        // read is swallowed when the last raw key was a carriage return.
        model_.begin(text, bytes - 1);
        written_.clear();
        accepted_ = false;
        keysInRead_ = 0;

        const std::int32_t result = zel::EdLineRead(editor, buffer_.get(), size);
        // After a mismatch input() returns -1 to leave the read, so the checks below would not
        // apply.
        if (!failure_.empty()) return;
        if (accepted_) {
            check(result == static_cast<std::int32_t>(model_.text().size()), "result");
            // The length test comes first and keeps the comparison within the string. The mark was
            // set just before the accepting key was handed over, so what follows it is what
            // acceptance wrote.
            check(written_.size() >= writtenAtLastKey_ + 2 &&
                      written_.compare(writtenAtLastKey_, std::string::npos, "\r\n") == 0,
                  "acceptance writes exactly CR LF");
            check(terminal_.row() == 1 && terminal_.column() == 0, "next line");
        } else {
            check(result == -1, "result at end of input");
            check(written_.size() == writtenAtLastKey_, "nothing after end of input");
        }
        check(bufferText() == model_.text(), "text on return");
    }

    std::string bufferText() const {
        // strnlen stops at the buffer's end when there is no terminator; the length then equals
        // bufferSize_, which input() reports as "terminator".
        return std::string(buffer_.get(), strnlen(buffer_.get(), bufferSize_));
    }

    void check(bool ok, const char* what) {
        // Only the first mismatch is kept, with the state at that moment.
        if (ok || !failure_.empty()) return;
        std::ostringstream message;
        message << what << " after key " << keysTyped_ << " (" << lastKey_ << "): buffer \""
                << bufferText() << "\" of " << bufferSize_ << " bytes, expected \"" << model_.text()
                << "\" cursor " << model_.cursor() << "; terminal \"" << terminal_.line()
                << "\" column " << terminal_.column() << ", faults " << terminal_.faults();
        failure_ = message.str();
    }

    std::int32_t nextKey() {
        // After 40 keys a carriage return is forced, so a read takes at most 41.
        if (keysInRead_ >= kMaxKeysPerRead) return '\r';
        // Rolls 0 to 39 give a printable character, 40 to 84 an editing key and 85 to 99 one of
        // the rest, where -1 ends the input early. The bounds of pick() must follow the table
        // lengths.
        const int roll = pick(0, 99);
        if (roll < 40) return pick(32, 126);
        static const std::int32_t editing[] = {1, 2, 5, 6, 8};
        if (roll < 85) return editing[pick(0, 4)];
        static const std::int32_t others[] = {127, 0, 200, 255, 27, 18, 22, 3, 9, 10, 13, -1};
        return others[pick(0, 11)];
    }

    static std::int32_t input(void* param) {
        auto* self = static_cast<RandomSession*>(param);
        // The editor asks for a key once it has handled the previous one.
        self->check(self->terminal_.faults() == 0, "terminal fault");
        self->check(self->bufferText() == self->model_.text(), "buffer text");
        self->check(self->bufferText().size() < self->bufferSize_, "terminator");
        self->check(self->terminal_.row() == 0 && self->terminal_.showsExactly(self->model_.text()),
                    "terminal line");
        self->check(self->terminal_.column() == self->model_.cursor(), "terminal cursor");
        self->writtenAtLastKey_ = self->written_.size();
        // Also reached in mid-line when the budget is spent; the read then ends as at end of
        // input.
        if (!self->failure_.empty() || self->keysTyped_ >= kKeysPerRun) return -1;

        const std::int32_t key = self->nextKey();
        self->lastKey_ = key;
        if (key == -1) return -1;
        ++self->keysTyped_;
        ++self->keysInRead_;
        // The model moves ahead of the editor here, so the two can be compared only at the next
        // request or after the read returns.
        self->accepted_ = self->model_.key(key);
        return key;
    }

    static int output(void* param, std::int32_t ch) {
        auto* self = static_cast<RandomSession*>(param);
        self->written_ += static_cast<char>(ch);
        self->terminal_.put(ch);
        return 0;
    }

    std::int32_t pick(std::int32_t low, std::int32_t high) {
        return std::uniform_int_distribution<std::int32_t>(low, high)(random_);
    }

    std::mt19937 random_;
    std::unique_ptr<char[]> buffer_;
    std::size_t bufferSize_ = 0;
    edtest::TerminalModel terminal_;
    edtest::EditorModel model_;
    std::string written_;
    // Length of written_ when the editor last asked for a key.
    std::size_t writtenAtLastKey_ = 0;
    std::string failure_;
    bool accepted_ = false;
    int keysTyped_ = 0;
    int keysInRead_ = 0;
    std::int32_t lastKey_ = 0;
};

TEST(EdLineProperty, TerminalFollowsTheBufferAfterEveryKey) {
    testboard::reset();
    for (std::uint32_t seed : {1u, 20240315u, 0xC0FFEEu}) {
        SCOPED_TRACE(seed);
        zel::LineEditor* editor = zel::EdLineOpen(zel::EdLineModeEcho);
        ASSERT_NE(editor, nullptr);
        RandomSession session(seed);
        // An empty string means that no check failed; otherwise the message shows the key, buffer
        // and terminal.
        EXPECT_EQ(session.run(editor), "");
        zel::EdLineClose(editor);
    }
}

}  // namespace
