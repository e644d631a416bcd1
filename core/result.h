#pragma once

#include "base/result.h"
#include "core/message.h"

namespace brisklet {

// A value or a Message.
template <class T>
using Result = BasicResult<T, Message>;

using Status = Result<void>;

}  // namespace brisklet
