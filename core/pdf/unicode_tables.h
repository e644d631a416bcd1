#pragma once

namespace brisklet::pdf {

// The Unicode Alphabetic property.
bool is_unicode_alphabetic(char32_t c);
// The ideograph a Kangxi radical (U+2F00..U+2FD5) stands for, or 0.
char32_t kangxi_radical_ideograph(char32_t c);

}  // namespace brisklet::pdf
