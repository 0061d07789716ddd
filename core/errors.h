#pragma once

#include <stdexcept>
#include <string>

// The failure classes every command may raise. A failure that escapes a
// command handler is shown to the user with its message, so messages are
// complete sentences naming what went wrong.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A text that does not hold an integer.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};
