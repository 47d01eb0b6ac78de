/*
 * The two tokenizers of the BSDL reader.
 *
 * `tokenize` splits a BSDL text into VHDL tokens: names, numbers, strings
 * and symbols, each with the line it starts on; comments and blanks go.
 *
 * Most attribute values are strings joined with '&', and their own syntax
 * (opcode lists, boundary cells) ignores where the pieces were cut, so a
 * `StringValue` holds the joined text and remembers which line each piece
 * came from. `FieldLexer` then reads words and punctuation from the joined
 * text, so that an error inside a value still names the line it is on.
 */
#ifndef ZEL_BSDL_LEXER_H
#define ZEL_BSDL_LEXER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::bsdl {

enum class TokenKind { Name, Number, String, Symbol, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string_view text; // a String's text is what lies between the quotes
    int line = 0;
};

/* The tokens of `text`, ending with one End token. The views point into
 * `text`, which must outlive them. Throws ParseError on a character that
 * starts no token and on a string not closed on its own line. */
std::vector<Token> tokenize(std::string_view text, const std::string &file);

/* A value made of strings joined with '&'. */
class StringValue {
public:
    void reserve(std::size_t pieces, std::size_t size) {
        pieces_.reserve(pieces);
        text_.reserve(size);
    }
    void append(std::string_view piece, int line);
    const std::string &text() const { return text_; }
    /* The line of the piece holding text()[offset]; the last piece's line
     * for the end of the text. */
    int lineAt(std::size_t offset) const;

private:
    std::string text_;
    std::vector<std::pair<std::size_t, int>> pieces_; // (start offset, line)
};

/* One field of a joined value: a word of letters, digits and '_' (names,
 * numbers and bit patterns alike), or a single punctuation character. */
struct Field {
    enum Kind { Word, Punct, End } kind = End;
    std::string_view text;
    std::size_t offset = 0; // into the joined text; its line is found only for a message
};

class FieldLexer {
public:
    /* `what` names the attribute in messages. The value must outlive the lexer. */
    FieldLexer(const StringValue &value, std::string what, const std::string &file);

    Field next();
    const Field &peek();
    bool atEnd() { return peek().kind == Field::End; }

    /* Consume the punctuation `c` if it comes next. */
    bool accept(char c);
    /* Consume the punctuation `c`, else fail naming what came instead. */
    void expect(char c);
    /* Consume a word, else fail saying that `expected` was wanted. */
    Field expectWord(const char *expected);

    /* Throws ParseError at the field's line, the attribute's name first. */
    [[noreturn]] void fail(const Field &at, const std::string &reason) const;

private:
    Field scan();

    const StringValue &value_;
    std::string what_;
    const std::string &file_;
    std::size_t pos_ = 0;
    Field peeked_;
    bool hasPeeked_ = false;
};

/* How a token or field shows in a message: 'text', or "end of file". */
std::string describe(const Token &token);
std::string describe(const Field &field);

/* ASCII comparison without case. */
bool equalsNoCase(std::string_view a, std::string_view b);
std::string upperCase(std::string_view text);

} // namespace zel::bsdl

#endif
