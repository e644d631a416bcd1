#include "base/sys_error.h"

#include <cstring>

namespace brisklet {

SysError SysError::from_errno(std::string call, std::string path, int code) {
    char buffer[256];
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return SysError{std::move(call), std::move(path), code, text};
}

std::string SysError::describe() const {
    std::string out = call;
    if (!path.empty()) out += (out.empty() ? "" : " ") + path;
    if (!text.empty()) out += (out.empty() ? "" : ": ") + text;
    return out;
}

std::string SysError::detail() const {
    if (code == 0) return describe();
    return describe() + " (os error " + std::to_string(code) + ")";
}

}  // namespace brisklet
