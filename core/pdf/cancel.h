#pragma once

#include <functional>

namespace brisklet::pdf {

// Asked as reading goes on; true stops it with the text read so far.
using PdfCancelTest = std::function<bool()>;

}  // namespace brisklet::pdf
