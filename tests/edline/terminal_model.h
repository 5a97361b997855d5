// A plain terminal fed with the editor's output bytes: printable characters overwrite the cell
// under the cursor and move right, backspace moves left, bell does nothing, carriage return goes
// to column 0 and line feed to the next line. Anything else is counted as a fault.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace edtest {

class TerminalModel {
public:
    void put(int ch) {
        if (ch >= 32 && ch <= 126) {
            std::string& cells = lines_[row_];
            if (column_ == cells.size()) {
                cells += static_cast<char>(ch);
            } else {
                cells[column_] = static_cast<char>(ch);
            }
            ++column_;
        } else if (ch == 8) {
            if (column_ == 0) {
                ++faults_;  // the editor stepped left of where its text starts
            } else {
                --column_;
            }
        } else if (ch == 7) {
            ++bells_;
        } else if (ch == 13) {
            column_ = 0;
        } else if (ch == 10) {
            ++row_;
            if (row_ == lines_.size()) lines_.emplace_back();
            if (column_ > lines_[row_].size()) lines_[row_].resize(column_, ' ');
        } else {
            ++faults_;
        }
    }

    void replay(const std::string& bytes) {
        for (char byte : bytes) put(static_cast<unsigned char>(byte));
    }

    // The line under the cursor shows text, followed by nothing but blanked cells.
    bool showsExactly(const std::string& text) const {
        const std::string& cells = lines_[row_];
        if (cells.size() < text.size() || cells.compare(0, text.size(), text) != 0) return false;
        return cells.find_first_not_of(' ', text.size()) == std::string::npos;
    }

    const std::string& line() const { return lines_[row_]; }
    std::size_t row() const { return row_; }
    std::size_t column() const { return column_; }
    std::size_t bells() const { return bells_; }
    std::size_t faults() const { return faults_; }

private:
    std::vector<std::string> lines_{1};
    std::size_t row_ = 0;
    std::size_t column_ = 0;
    std::size_t bells_ = 0;
    std::size_t faults_ = 0;
};

}  // namespace edtest
