#include "bsdl/Lexer.h"

#include <algorithm>

#include "bsdl/Bsdl.h"

namespace zel::bsdl {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '_'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string printable(char c) {
    static const char hex[] = "0123456789ABCDEF";
    if (c >= 0x20 && c < 0x7f)
        return std::string("'") + c + "'";
    unsigned char u = static_cast<unsigned char>(c);
    return std::string("byte 0x") + hex[u >> 4] + hex[u & 15];
}

} // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::string upperCase(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

std::vector<Token> tokenize(std::string_view text, const std::string &file) {
    std::vector<Token> tokens;
    tokens.reserve(text.size() / 8);
    std::size_t i = 0;
    const std::size_t n = text.size();
    int line = 1;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") // a UTF-8 byte-order mark some editors write
        i = 3;
    while (i < n) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (isBlank(c)) {
            ++i;
        } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
            while (i < n && text[i] != '\n')
                ++i;
        } else if (isLetter(c)) {
            std::size_t start = i;
            while (i < n && isWordChar(text[i]))
                ++i;
            tokens.push_back({TokenKind::Name, text.substr(start, i - start), line});
        } else if (isDigit(c)) {
            // Integers and the reals of TAP_SCAN_CLOCK (20.0e6); VHDL allows '_' between digits.
            std::size_t start = i;
            while (i < n && (isDigit(text[i]) || text[i] == '_'))
                ++i;
            if (i + 1 < n && text[i] == '.' && isDigit(text[i + 1])) {
                ++i;
                while (i < n && (isDigit(text[i]) || text[i] == '_'))
                    ++i;
            }
            if (i < n && (text[i] == 'e' || text[i] == 'E')) {
                std::size_t j = i + 1;
                if (j < n && (text[j] == '+' || text[j] == '-'))
                    ++j;
                if (j < n && isDigit(text[j])) {
                    i = j;
                    while (i < n && isDigit(text[i]))
                        ++i;
                }
            }
            tokens.push_back({TokenKind::Number, text.substr(start, i - start), line});
        } else if (c == '"') {
            std::size_t start = ++i;
            while (i < n && text[i] != '"' && text[i] != '\n')
                ++i;
            if (i >= n || text[i] != '"')
                throw ParseError(file, line, "string not closed on its line");
            tokens.push_back({TokenKind::String, text.substr(start, i - start), line});
            ++i;
        } else if (c == ':' && i + 1 < n && text[i + 1] == '=') {
            tokens.push_back({TokenKind::Symbol, text.substr(i, 2), line});
            i += 2;
        } else if (std::string_view("();:,&*.[]+-/").find(c) != std::string_view::npos) {
            tokens.push_back({TokenKind::Symbol, text.substr(i, 1), line});
            ++i;
        } else {
            throw ParseError(file, line, "unexpected character " + printable(c));
        }
    }
    // "end of file" is reported where the text ends, not below trailing blank lines.
    tokens.push_back({TokenKind::End, std::string_view(), tokens.empty() ? 1 : tokens.back().line});
    return tokens;
}

std::string describe(const Token &token) {
    switch (token.kind) {
    case TokenKind::End:
        return "end of file";
    case TokenKind::String:
        return "string \"" + std::string(token.text) + "\"";
    default:
        return "'" + std::string(token.text) + "'";
    }
}

std::string describe(const Field &field) {
    if (field.kind == Field::End)
        return "end of value";
    return "'" + std::string(field.text) + "'";
}

void StringValue::append(std::string_view piece, int line) {
    pieces_.emplace_back(text_.size(), line);
    text_.append(piece);
}

int StringValue::lineAt(std::size_t offset) const {
    if (pieces_.empty())
        return 0;
    // The last piece starting at or before offset; empty pieces share an
    // offset with the next one, and upper_bound skips past them.
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                               [](std::size_t off, const std::pair<std::size_t, int> &p) { return off < p.first; });
    if (it == pieces_.begin())
        return pieces_.front().second;
    if (offset >= text_.size())
        return pieces_.back().second;
    return std::prev(it)->second;
}

FieldLexer::FieldLexer(const StringValue &value, std::string what, const std::string &file)
    : value_(value), what_(std::move(what)), file_(file) {}

Field FieldLexer::scan() {
    const std::string &t = value_.text();
    while (pos_ < t.size() && (isBlank(t[pos_]) || t[pos_] == '\n'))
        ++pos_;
    Field f;
    f.offset = pos_;
    if (pos_ >= t.size()) {
        f.kind = Field::End;
        return f;
    }
    std::size_t start = pos_;
    if (isWordChar(t[pos_])) {
        while (pos_ < t.size() && isWordChar(t[pos_]))
            ++pos_;
        f.kind = Field::Word;
    } else {
        ++pos_;
        f.kind = Field::Punct;
    }
    f.text = std::string_view(t).substr(start, pos_ - start);
    return f;
}

const Field &FieldLexer::peek() {
    if (!hasPeeked_) {
        peeked_ = scan();
        hasPeeked_ = true;
    }
    return peeked_;
}

Field FieldLexer::next() {
    Field f = peek();
    hasPeeked_ = false;
    return f;
}

bool FieldLexer::accept(char c) {
    const Field &f = peek();
    if (f.kind == Field::Punct && f.text[0] == c) {
        next();
        return true;
    }
    return false;
}

void FieldLexer::expect(char c) {
    if (!accept(c))
        fail(peek(), std::string("expected '") + c + "', found " + describe(peek()));
}

Field FieldLexer::expectWord(const char *expected) {
    Field f = next();
    if (f.kind != Field::Word)
        fail(f, std::string("expected ") + expected + ", found " + describe(f));
    return f;
}

void FieldLexer::fail(const Field &at, const std::string &reason) const {
    throw ParseError(file_, value_.lineAt(at.offset), what_ + ": " + reason);
}

} // namespace zel::bsdl
