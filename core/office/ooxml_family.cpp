/*
 * Maps a lower-case file extension to its Office Open XML family by a linear search of a fixed
 * table of fourteen extensions. The first entry whose extension matches exactly gives the family,
 * and an extension with no match gives none.
 */
#include "core/office/ooxml_family.h"

#include <array>

namespace brisklet::office {

namespace {

struct Entry {
    std::string_view extension;
    OoxmlFamily family;
};

// Matching is exact, so the caller lowers the case and drops the dot first: "DOCX" or ".docx"
// finds nothing.
constexpr std::array<Entry, 14> kExtensions{{
    {"docx", OoxmlFamily::word},       {"docm", OoxmlFamily::word},       {"dotx", OoxmlFamily::word},
    {"dotm", OoxmlFamily::word},       {"xlsx", OoxmlFamily::excel},      {"xlsm", OoxmlFamily::excel},
    {"xltx", OoxmlFamily::excel},      {"xltm", OoxmlFamily::excel},      {"pptx", OoxmlFamily::powerpoint},
    {"pptm", OoxmlFamily::powerpoint}, {"potx", OoxmlFamily::powerpoint}, {"potm", OoxmlFamily::powerpoint},
    {"ppsx", OoxmlFamily::powerpoint}, {"ppsm", OoxmlFamily::powerpoint},
}};

}  // namespace

std::optional<OoxmlFamily> ooxml_family(std::string_view lower_extension) {
    for (const Entry& entry : kExtensions)
        if (entry.extension == lower_extension) return entry.family;
    return std::nullopt;
}

}  // namespace brisklet::office
