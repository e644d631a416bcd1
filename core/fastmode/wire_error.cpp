/*
 * Wraps helper-link failures under one message key with the text as its detail, and gets that text
 * back.
 */
#include "core/fastmode/wire_error.h"

namespace brisklet::fastmode {

Message wire_error(std::string text) { return Message("error.elevated.failed").with_value("detail", std::move(text)); }

std::string wire_error_text(const Message& message) {
    const std::string* detail = message.param("detail");
    return detail ? *detail : message.key();
}

}  // namespace brisklet::fastmode
