#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brisklet::platform {

// RFC 4648 base64 with padding and no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// "data:<media type>;base64,<bytes in base64>".
std::string data_url(std::string_view media_type, std::span<const std::uint8_t> bytes);

}  // namespace brisklet::platform
