// What the editor's text and cursor must be after each raw key, for the default key map and
// an editor without history: the reference that random sessions are checked against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace edtest {

class EditorModel {
public:
    // A read begins: the default text, cut to fit, with the cursor at its end.
    void begin(const std::string& text, std::size_t maxLength) {
        maxLength_ = maxLength;
        text_ = text.substr(0, maxLength);
        cursor_ = text_.size();
    }

    // Applies one raw key; true when it accepts the line.
    bool key(std::int32_t raw) {
        std::int32_t code = raw;
        if (raw == 13) {
            code = 10;
        } else if (raw == 10 && afterCarriageReturn_) {
            code = 0;
        }
        afterCarriageReturn_ = raw == 13;
        switch (code) {
        case 10:
            return true;
        case 1:
            cursor_ = 0;
            break;
        case 5:
            cursor_ = text_.size();
            break;
        case 2:
            if (cursor_ > 0) --cursor_;
            break;
        case 6:
            if (cursor_ < text_.size()) ++cursor_;
            break;
        case 8:
            if (cursor_ > 0) text_.erase(--cursor_, 1);
            break;
        default:
            if (code >= 32 && code <= 126 && text_.size() < maxLength_) {
                text_.insert(cursor_++, 1, static_cast<char>(code));
            }
            break;
        }
        return false;
    }

    const std::string& text() const { return text_; }
    std::size_t cursor() const { return cursor_; }

private:
    std::string text_;
    std::size_t cursor_ = 0;
    std::size_t maxLength_ = 0;
    bool afterCarriageReturn_ = false;
};

}  // namespace edtest
