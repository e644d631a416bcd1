#pragma once

#include <string>

#include "core/message.h"

namespace brisklet::fastmode {

// A failure of the helper link: "error.elevated.failed" with the plain text in `detail`,
// the form in which the fast-mode client reports it.
Message wire_error(std::string text);
// The text of such a failure.
std::string wire_error_text(const Message& message);

}  // namespace brisklet::fastmode
