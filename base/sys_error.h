#pragma once

#include <string>

#include "base/result.h"

namespace brisklet {

// What a system call said when it failed: the call, the path it was given (may be empty), the
// system's error code (errno, 0 when there is none) and its text.
struct SysError {
    std::string call;
    std::string path;
    int code = 0;
    std::string text;

    // From an errno value; the text is the system's own description of it.
    static SysError from_errno(std::string call, std::string path, int code);
    // "call path: text", parts left out when empty.
    std::string describe() const;
    // describe() followed by " (os error N)" when there is a code: the form a message's detail
    // takes, so that the person reads a sentence of their language for the common errors.
    std::string detail() const;

    bool operator==(const SysError&) const = default;
};

// A value or the SysError that kept it from being made.
template <class T>
using SysResult = BasicResult<T, SysError>;

using SysStatus = SysResult<void>;

}  // namespace brisklet
