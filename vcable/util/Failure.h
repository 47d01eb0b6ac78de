/*
 * A failed library call: the result code of the status word and the text
 * of the Error message that goes to the session's router; and the one
 * place that says which code any other exception stands for.
 */
#ifndef ZEL_UTIL_FAILURE_H
#define ZEL_UTIL_FAILURE_H

#include <cstdint>
#include <exception>
#include <string>

#include "ZelJtag.h"

namespace zel {

class Failure : public std::exception {
public:
    Failure(uint32_t code, std::string message) : code_(code), message_(std::move(message)) {}
    uint32_t code() const { return code_; }
    const char *what() const noexcept override { return message_.c_str(); }

private:
    uint32_t code_;
    std::string message_;
};

/* What an exception means to a caller of the library: a Failure as it is;
 * a server out of reach (net::ConnectError) code 10; malformed input
 * (std::invalid_argument) code 1; bits that did not come back right, files
 * that cannot be read or written (std::runtime_error) code 7; anything else
 * code 5 with its text. */
Failure failureOf(std::exception_ptr error);

/* *p, or Failure 1 naming the argument when p is null. */
template <class T> T &outParam(T *p, const char *what) {
    if (!p) throw Failure(ZEL_RESULT_CODE_INVALID_ARGUMENTS, std::string(what) + " pointer is null");
    return *p;
}

inline uint32_t failureStatus(uint32_t code) { return ZEL_FAILURE_BIT | (code & ZEL_RESULT_CODE_MASK); }

} // namespace zel

#endif
