// One line editor on a scripted input and a recording output.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "edline/edline.h"

namespace edtest {

struct ReadResult {
    std::int32_t result;
    std::string text;    // the buffer up to its first NUL
    std::string output;  // everything written during the read
};

class Session {
public:
    explicit Session(std::uint32_t mode = zel::EdLineModeEcho) : editor_(zel::EdLineOpen(mode)) {
        if (editor_ == nullptr) return;
        zel::EdLineRegisterInput(editor_, &Session::input, this);
        zel::EdLineRegisterOutput(editor_, &Session::output, this);
    }
    ~Session() { zel::EdLineClose(editor_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Queues raw keys; once they run out the input reports -1.
    void type(std::string_view bytes) {
        for (char byte : bytes) keys_.push_back(static_cast<unsigned char>(byte));
    }
    void type(std::initializer_list<std::int32_t> codes) { keys_.insert(keys_.end(), codes); }

    // Reads into a buffer of exactly size bytes holding text (cut, and unterminated when it
    // does not fit).
    ReadResult read(std::string_view text, std::int32_t size = 80) {
        if (editor_ == nullptr) {
            ADD_FAILURE() << "the editor did not open";
            return {};
        }
        const std::size_t bytes = static_cast<std::size_t>(size);
        std::unique_ptr<char[]> buffer(new char[bytes]);
        std::memset(buffer.get(), '\0', bytes);
        std::memcpy(buffer.get(), text.data(), std::min(bytes, text.size()));
        written_.clear();
        ReadResult result;
        result.result = zel::EdLineRead(editor_, buffer.get(), size);
        result.text.assign(buffer.get(), strnlen(buffer.get(), bytes));
        EXPECT_LT(result.text.size(), bytes) << "the text is not terminated within the buffer";
        result.output = written_;
        return result;
    }

    zel::LineEditor* editor() const { return editor_; }
    std::size_t keysLeft() const { return keys_.size(); }

private:
    static std::int32_t input(void* param) {
        auto* self = static_cast<Session*>(param);
        if (self->keys_.empty()) return -1;
        std::int32_t key = self->keys_.front();
        self->keys_.pop_front();
        return key;
    }
    static int output(void* param, std::int32_t ch) {
        static_cast<Session*>(param)->written_ += static_cast<char>(ch);
        return 0;
    }

    zel::LineEditor* editor_;
    std::deque<std::int32_t> keys_;
    std::string written_;
};

}  // namespace edtest
