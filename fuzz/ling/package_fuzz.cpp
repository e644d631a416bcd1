// Every check of a ling package on arbitrary bytes; nothing is written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "modules/pet/ling_package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)brisklet::modules::pet::imported::check_package(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
