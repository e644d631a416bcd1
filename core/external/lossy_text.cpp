#include "core/external/lossy_text.h"

namespace brisklet::external {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct LeadByte {
    int length;
    unsigned char second_low;
    unsigned char second_high;
};

// The sequence length a lead byte starts and the range its second byte must lie in; length 0
// for a byte that cannot start a sequence.
LeadByte lead_byte(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string lossy_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        LeadByte lead = lead_byte(c);
        std::size_t j = i + 1;
        bool whole = lead.length > 0;
        // j stops at the first byte that does not continue the sequence; that byte starts anew.
        for (int k = 1; whole && k < lead.length; ++k) {
            unsigned char low = k == 1 ? lead.second_low : 0x80;
            unsigned char high = k == 1 ? lead.second_high : 0xBF;
            auto b = j < bytes.size() ? static_cast<unsigned char>(bytes[j]) : 0;
            if (b < low || b > high)
                whole = false;
            else
                ++j;
        }
        if (whole)
            out.append(bytes.substr(i, j - i));
        else
            out += kReplacement;
        i = j;
    }
    return out;
}

}  // namespace brisklet::external
