/*
 * Reads an SVF file one statement at a time, as a stream: what it holds at
 * once is one statement, never the file.
 *
 * A statement is the words up to its ';'. Words are upper-cased; a
 * parenthesised group is one word holding what was between the parentheses
 * with all white space removed (hex values may run over many lines). '!'
 * and "//" start comments that run to the end of the line, inside a
 * statement or a group too.
 *
 * Malformed text throws SyntaxError with the line it was found on; read
 * failures throw ReadError.
 */
#ifndef ZEL_SVF_SVFREADER_H
#define ZEL_SVF_SVFREADER_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zel::svf {

class SyntaxError : public std::runtime_error {
public:
    SyntaxError(uint32_t line, const std::string &reason) : std::runtime_error(reason), line_(line) {}
    uint32_t line() const { return line_; }

private:
    uint32_t line_;
};

class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Word {
    std::string text;
    uint32_t line = 0;
    bool group = false; // the contents of ( ... )
};

struct Statement {
    std::vector<Word> words; // at least one: the command
    uint32_t firstLine = 0, lastLine = 0; // of its first word and of its ';'
};

/* A character of the file as messages quote it: 'c', or \xNN for a byte
 * that is no printable ASCII (a NUL would cut a message short). */
std::string shown(char c);

class SvfReader {
public:
    /* Reads from fd (not owned), which holds `size` bytes. */
    SvfReader(int fd, uint64_t size) : fd_(fd), size_(size) {}

    /* The next statement into st (its vectors reused); false at the end of
     * the file. Text after the last ';' must be white space or comments. */
    bool next(Statement &st);

    /* Bytes consumed so far. */
    uint64_t offset() const { return consumed_; }
    uint64_t size() const { return size_; }

private:
    bool fill();

    int fd_;
    uint64_t size_;
    uint64_t consumed_ = 0;
    uint32_t line_ = 1;
    std::vector<char> buffer_ = std::vector<char>(1u << 16);
    std::size_t at_ = 0, end_ = 0;
    bool eof_ = false;
};

} // namespace zel::svf

#endif
