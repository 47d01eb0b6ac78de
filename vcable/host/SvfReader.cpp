#include "host/SvfReader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace zel::svf {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Characters that go into a ( ) value as they are: none that ends it,
// starts a comment or is white space.
struct ValueChars {
    bool is[256];
    ValueChars() {
        for (int c = 0; c < 256; ++c)
            is[c] = !isSpace(static_cast<char>(c)) && c != ')' && c != '(' && c != ';' && c != '!' && c != '/';
    }
};
const ValueChars VALUE_CHARS;

bool isValueChar(char c) { return VALUE_CHARS.is[static_cast<unsigned char>(c)]; }

} // namespace

std::string shown(char c) {
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) return std::string("'") + c + "'";
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
    return hex;
}

bool SvfReader::fill() {
    if (eof_) return false;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            at_ = 0;
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        if (errno != EINTR) throw ReadError(std::strerror(errno));
    }
}

bool SvfReader::next(Statement &st) {
    st.words.clear();
    enum { Between, InWord, InGroup } where = Between;
    bool comment = false;
    bool slash = false; // a '/' that may start "//"
    uint32_t slashLine = 0;
    uint32_t groupLine = 0;
    Word *word = nullptr;
    for (;;) {
        if (at_ == end_ && !fill()) break;
        const char c = buffer_[at_++];
        ++consumed_;
        if (c == '\n') {
            if (slash) throw SyntaxError(slashLine, "a single '/' (comments start with // or !)");
            ++line_;
            comment = false;
            if (where == InWord) where = Between;
            continue;
        }
        if (comment) continue;
        if (slash) {
            slash = false;
            if (c != '/') throw SyntaxError(slashLine, "a single '/' (comments start with // or !)");
            comment = true;
            continue;
        }
        if (c == '!') {
            comment = true;
            if (where == InWord) where = Between;
            continue;
        }
        if (c == '/') {
            slash = true;
            slashLine = line_;
            if (where == InWord) where = Between;
            continue;
        }
        if (where == InGroup) {
            if (isValueChar(c)) {
                // Values are long runs of hex digits: take the run at once.
                std::size_t run = at_;
                while (run < end_ && isValueChar(buffer_[run])) ++run;
                const std::size_t from = word->text.size();
                word->text.push_back(c);
                word->text.append(&buffer_[at_], run - at_);
                for (char *p = &word->text[from], *end = p + (run - at_) + 1; p != end; ++p) *p = upper(*p);
                consumed_ += run - at_;
                at_ = run;
                continue;
            }
            if (c == ')') {
                where = Between;
            } else if (c == '(' || c == ';') {
                throw SyntaxError(line_, shown(c) + " inside the ( ) opened on line " + std::to_string(groupLine));
            } else if (!isSpace(c)) {
                word->text += upper(c);
            }
            continue;
        }
        if (isSpace(c)) {
            if (where == InWord) where = Between;
            continue;
        }
        if (c == ';') {
            if (st.words.empty()) throw SyntaxError(line_, "';' with no statement before it");
            st.lastLine = line_;
            return true;
        }
        if (c == ')') throw SyntaxError(line_, "')' with no '(' before it");
        if (c == '(') {
            if (st.words.empty()) throw SyntaxError(line_, "'(' before any command");
            st.words.push_back(Word{std::string(), line_, true});
            word = &st.words.back();
            groupLine = line_;
            where = InGroup;
            continue;
        }
        if (where == Between) {
            if (st.words.empty()) st.firstLine = line_;
            st.words.push_back(Word{std::string(), line_, false});
            word = &st.words.back();
            where = InWord;
        }
        word->text += upper(c);
    }
    if (slash) throw SyntaxError(slashLine, "a single '/' (comments start with // or !)");
    if (where == InGroup) throw SyntaxError(groupLine, "'(' not closed before the end of the file");
    if (!st.words.empty())
        throw SyntaxError(st.firstLine, "statement " + st.words.front().text + " not ended by ';'");
    return false;
}

} // namespace zel::svf
