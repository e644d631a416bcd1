#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brisklet::office {

// The Office Open XML document families.
enum class OoxmlFamily : std::uint8_t { word, excel, powerpoint };

// The family of a lower-case file extension (without its dot): the documents, their
// macro-enabled forms and templates, and PowerPoint's shows; nothing for any other extension.
std::optional<OoxmlFamily> ooxml_family(std::string_view lower_extension);

}  // namespace brisklet::office
