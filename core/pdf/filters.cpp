/*
 * Decodes PDF stream data through its filter chain. decode_pdf_filters runs each non-Crypt step in
 * order, passing each output on as the next step's input. A step's PNG predictor is undone right
 * after that step's own filter. Each filter is given an output limit taken from the stream limit
 * and from what is left of the document budget, and each decoder returns at most that limit,
 * keeping partial output on malformed input. The shared PdfDecodeBudget totals the bytes of every
 * step and records whether any step reached its limit.
 */
#include "core/pdf/filters.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include <zlib.h>

#include "core/saturating.h"
#include "core/pdf/bytes.h"

namespace brisklet::pdf {

namespace {

// Used for predictor parameters: no params dictionary, no such key, or a non-number value all give
// the fallback.
uint64_t param_or(const PdfObject* params, std::string_view key, uint64_t fallback) {
    if (!params) return fallback;
    const PdfObject* v = pdf_dict_get(*params, key);
    if (!v || !v->number()) return fallback;
    return pdf_to_unsigned(*v->number());
}

// Inflates with zlib (`window_bits` 15) or raw DEFLATE (-15). True when the stream ended or the
// limit was reached; the output holds what was produced either way.
bool inflate_into(std::string_view data, uint64_t limit, int window_bits, std::string& out) {
    out.clear();
    // Zero-initialising leaves zalloc, zfree and opaque null, so zlib uses its default allocator.
    z_stream zs{};
    if (inflateInit2(&zs, window_bits) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    size_t in_left = data.size();
    // avail_in and avail_out are uInt, so input and output are passed to zlib in pieces of at most
    // 1 GiB.
    constexpr size_t kChunkIn = 1u << 30;
    // Starts at four times the input, at least 4096 bytes and never above the limit. Example:
    // 10,000 input bytes under a 1 MB limit start at 40,000 and double to 80,000, then 160,000,
    // and so on up to the cap.
    size_t capacity = std::min<uint64_t>(limit, std::max<size_t>(data.size() * 4, 4096));
    bool ok = false;
    while (true) {
        // Reaching the limit counts as success, so a truncated stream looks like a finished one to
        // callers; a limit of 0 returns at once with empty output.
        if (out.size() >= limit) {
            ok = true;
            break;
        }
        if (out.size() == capacity) capacity = std::min<uint64_t>(limit, capacity * 2);
        size_t used = out.size();
        reserve_exact(out, capacity);
        // The string is sized to the full capacity so inflate can write into it; the resize after
        // inflate shrinks it back to the bytes actually written.
        out.resize(capacity);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        zs.avail_out = static_cast<uInt>(std::min<size_t>(capacity - used, kChunkIn));
        // New input is handed over only after zlib has consumed the previous piece.
        if (zs.avail_in == 0 && in_left > 0) {
            zs.avail_in = static_cast<uInt>(std::min(in_left, kChunkIn));
            in_left -= zs.avail_in;
        }
        uInt before = zs.avail_out;
        int rc = ::inflate(&zs, Z_NO_FLUSH);
        out.resize(used + (before - zs.avail_out));
        if (rc == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (rc == Z_OK) continue;
        // Z_BUF_ERROR with room left means the input ran out before the end of the stream.
        if (rc == Z_BUF_ERROR && zs.avail_out == 0) continue;
        // A data error or any other code ends decoding with ok false, and out keeps what was
        // inflated so far.
        break;
    }
    inflateEnd(&zs);
    if (out.size() > limit) out.resize(limit);
    return ok;
}

bool all_zero(std::string_view data) {
    return std::all_of(data.begin(), data.end(), [](char c) { return c == 0; });
}

}  // namespace

std::optional<PdfFilter> pdf_filter_named(std::string_view name) {
    if (name == "FlateDecode" || name == "Fl") return PdfFilter::Flate;
    if (name == "LZWDecode" || name == "LZW") return PdfFilter::Lzw;
    if (name == "ASCII85Decode" || name == "A85") return PdfFilter::Ascii85;
    if (name == "ASCIIHexDecode" || name == "AHx") return PdfFilter::AsciiHex;
    if (name == "RunLengthDecode" || name == "RL") return PdfFilter::RunLength;
    if (name == "Crypt") return PdfFilter::Crypt;
    return std::nullopt;
}

std::string flate_decode(std::string_view data, uint64_t limit) {
    // Leading CR and LF bytes are skipped, unless the data consists of nothing else.
    size_t skip = 0;
    while (skip < data.size() && (data[skip] == '\r' || data[skip] == '\n')) ++skip;
    if (skip < data.size()) data.remove_prefix(skip);
    std::string out;
    bool ok = inflate_into(data, limit, 15, out);
    // A zlib result that failed, or that holds any nonzero byte, is returned as it is.
    if (!ok || !all_zero(out)) return out;
    // Raw DEFLATE replaces the result only when zlib ended cleanly or reached the limit yet
    // produced nothing but zero bytes, empty output included.
    inflate_into(data, limit, -15, out);
    return out;
}

std::string lzw_decode(std::string_view data, uint64_t limit, bool early_change) {
    // 258 + 3838 = 4096, the number of 12-bit codes; once the table is full, no entries are added
    // and the width stays at 12.
    constexpr size_t kMaxEntries = 3838;
    const uint64_t extra = early_change ? 259 : 258;
    std::string out;
    // Entries point back into the output instead of holding copies, because each entry's string
    // has already been written there.
    std::vector<std::pair<size_t, size_t>> entries;  // (start, length) into `out`
    entries.reserve(kMaxEntries);
    uint64_t bit_pos = 0;
    const uint64_t total_bits = uint64_t(data.size()) * 8;
    int width = 9;
    bool has_prev = false;
    size_t prev_start = 0;
    size_t prev_len = 0;
    while (out.size() < limit && bit_pos + uint64_t(width) <= total_bits) {
        uint32_t code = 0;
        for (int i = 0; i < width; ++i, ++bit_pos)
            code = (code << 1) | ((static_cast<uint8_t>(data[bit_pos >> 3]) >> (7 - (bit_pos & 7))) & 1);
        // Code 256 clears the table and resets the width, and code 257 ends the data.
        if (code == 256) {
            entries.clear();
            width = 9;
            has_prev = false;
            continue;
        }
        if (code == 257) break;
        size_t cur_start = out.size();
        if (code < 256) {
            out.push_back(static_cast<char>(code));
        } else if (code - 258 < entries.size()) {
            auto [start, len] = entries[code - 258];
            for (size_t i = 0; i < len; ++i) out.push_back(out[start + i]);
        } else if (code - 258 == entries.size() && has_prev) {
            for (size_t i = 0; i < prev_len; ++i) out.push_back(out[prev_start + i]);
            out.push_back(out[prev_start]);
        } else {
            break;
        }
        size_t cur_len = out.size() - cur_start;
        // The new entry is the previous string plus the first byte of the current one.
        // (prev_start, prev_len + 1) covers exactly that, because the current string was appended
        // directly after the previous one.
        if (has_prev && entries.size() < kMaxEntries) entries.emplace_back(prev_start, prev_len + 1);
        has_prev = true;
        prev_start = cur_start;
        prev_len = cur_len;
        uint64_t next = entries.size() + extra;
        // The width follows the next code to be assigned. EarlyChange adds one, so with it 10-bit
        // codes start once 253 entries exist, and without it at 254.
        width = next < 512 ? 9 : next < 1024 ? 10 : next < 2048 ? 11 : 12;
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

std::string ascii85_decode(std::string_view data, uint64_t limit) {
    std::string out;
    uint32_t group = 0;
    int digits = 0;
    // Writes the top `bytes` bytes of the 32-bit group, most significant first.
    auto emit = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (24 - 8 * i)) & 0xFF));
    };
    for (char ch : data) {
        if (out.size() >= limit) break;
        auto c = static_cast<unsigned char>(ch);
        // '~' begins the end marker and stops decoding.
        if (c == '~') break;
        if (c == 'z') {
            // 'z' gives four zero bytes only between groups; inside a group it is ignored.
            if (digits == 0) out.append(4, '\0');
            continue;
        }
        // Whitespace and any other character outside '!'..'u' is skipped.
        if (c < '!' || c > 'u') continue;
        group = group * 85 + (c - 33);
        if (++digits == 5) {
            emit(group, 4);
            group = 0;
            digits = 0;
        }
    }
    // A final group of n digits (2 to 4) is padded with 'u' and yields n − 1 bytes, so three
    // digits give two bytes; a lone digit is dropped.
    if (digits >= 2 && out.size() < limit) {
        for (int i = digits; i < 5; ++i) group = group * 85 + 84;
        emit(group, digits - 1);
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

std::string ascii_hex_decode(std::string_view data, uint64_t limit) {
    std::string out;
    int high = -1;
    for (char ch : data) {
        // '>' ends the data, and characters for which pdf_hex_value is negative are skipped.
        if (ch == '>' || out.size() >= limit) break;
        int v = pdf_hex_value(static_cast<unsigned char>(ch));
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    // An odd last digit becomes the high nibble of a final byte, so a lone "4" gives 0x40.
    if (high >= 0 && out.size() < limit) out.push_back(static_cast<char>(high * 16));
    return out;
}

std::string run_length_decode(std::string_view data, uint64_t limit) {
    std::string out;
    size_t i = 0;
    while (i < data.size() && out.size() < limit) {
        auto n = static_cast<uint8_t>(data[i++]);
        // Length byte 128 ends the data.
        if (n == 128) break;
        if (n < 128) {
            // Lengths 0 to 127 copy the next n + 1 bytes, or fewer if the data ends first.
            size_t count = std::min<size_t>(n + 1, data.size() - i);
            out.append(data.substr(i, count));
            i += count;
            continue;
        }
        if (i >= data.size()) break;
        // Lengths 129 to 255 repeat the next byte 257 − n times: 255 gives 2 copies and 129 gives
        // 128.
        out.append(257 - n, data[i++]);
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

std::string apply_pdf_predictor(std::string data, const PdfPredictorParams& params) {
    // Only predictor values of 10 and above are undone; smaller values return the data unchanged.
    if (params.predictor < 10) return data;
    // Saturating products keep huge Colors, BitsPerComponent or Columns from wrapping. Example: 3
    // colours of 8 bits over 4 columns give 3 bytes per pixel and 12-byte rows, each preceded by
    // one type byte.
    uint64_t bits_per_pixel = saturating_mul(params.colors, params.bits_per_component);
    uint64_t bpp = std::max<uint64_t>(1, bits_per_pixel / 8 + (bits_per_pixel % 8 != 0));
    uint64_t row_bits = saturating_mul(bits_per_pixel, params.columns);
    uint64_t row = row_bits / 8 + (row_bits % 8 != 0);
    // Data shorter than one row, or a row size of zero, is returned unchanged.
    if (row == 0 || data.size() < row) return data;
    std::string out;
    out.reserve(data.size());
    std::vector<uint8_t> prev;
    std::vector<uint8_t> cur;
    size_t pos = 0;
    while (pos < data.size()) {
        // Each row's type byte is read but not copied to the output; a short final row is decoded
        // over the bytes it has.
        auto type = static_cast<uint8_t>(data[pos++]);
        size_t len = std::min<uint64_t>(row, data.size() - pos);
        cur.assign(data.begin() + pos, data.begin() + pos + len);
        pos += len;
        for (size_t i = 0; i < len; ++i) {
            // Bytes left of the first pixel and above the first row count as zero.
            int left = i >= bpp ? cur[i - bpp] : 0;
            int up = i < prev.size() ? prev[i] : 0;
            int up_left = i >= bpp && i - bpp < prev.size() ? prev[i - bpp] : 0;
            int add = 0;
            switch (type) {
                case 1: add = left; break;
                case 2: add = up; break;
                // Average rounds down: left 5 and up 8 give 6.
                case 3: add = (left + up) / 2; break;
                case 4: {
                    int p = left + up - up_left;
                    int pa = std::abs(p - left);
                    int pb = std::abs(p - up);
                    int pc = std::abs(p - up_left);
                    // Ties go to left, then up, then upper-left. Example: left 10, up 20 and
                    // up_left 15 give p = 15 and distances 5, 5 and 0, so upper-left is chosen.
                    add = (pa <= pb && pa <= pc) ? left : (pb <= pc ? up : up_left);
                    break;
                }
                // Type 0 and unknown types leave the row as it is.
                default: break;
            }
            // The cast to uint8_t makes the sum wrap modulo 256.
            cur[i] = static_cast<uint8_t>(cur[i] + add);
        }
        out.append(reinterpret_cast<const char*>(cur.data()), cur.size());
        // The decoded row becomes the row above for the next one.
        std::swap(prev, cur);
    }
    return out;
}

namespace {

std::string run_filter(const PdfFilterStep& step, std::string_view input, uint64_t limit) {
    switch (step.filter) {
        case PdfFilter::Flate: return flate_decode(input, limit);
        case PdfFilter::Lzw: {
            const PdfObject* ec = step.params ? pdf_dict_get(*step.params, "EarlyChange") : nullptr;
            // EarlyChange stays on unless the parameter equals the number 0.
            return lzw_decode(input, limit, !(ec && pdf_object_equals(*ec, PdfObject(0.0))));
        }
        case PdfFilter::Ascii85: return ascii85_decode(input, limit);
        case PdfFilter::AsciiHex: return ascii_hex_decode(input, limit);
        case PdfFilter::RunLength: return run_length_decode(input, limit);
        // Crypt falls through and passes the input on unchanged.
        case PdfFilter::Crypt: break;
    }
    return std::string(input);
}

std::string apply_step_predictor(const PdfFilterStep& step, std::string data) {
    const PdfObject* predictor = step.params ? pdf_dict_get(*step.params, "Predictor") : nullptr;
    // Without a numeric Predictor the filter's output is used as it is; Colors, BitsPerComponent
    // and Columns default to 1, 8 and 1.
    if (!predictor || !predictor->number()) return data;
    PdfPredictorParams pred{pdf_to_unsigned(*predictor->number()), param_or(step.params, "Colors", 1),
                            param_or(step.params, "BitsPerComponent", 8), param_or(step.params, "Columns", 1)};
    return apply_pdf_predictor(std::move(data), pred);
}

}  // namespace

std::string decode_pdf_filters(std::span<const PdfFilterStep> steps, std::string_view raw, PdfDecodeBudget& budget,
                               uint64_t max_output) {
    const uint64_t stream_limit = std::min(kPdfStreamLimit, max_output);
    const uint64_t document_limit = std::min(kPdfDocumentBudget, budget.document_limit);
    // The room for the next step is what remains of the document limit after earlier decoding and
    // this chain's steps, capped by the stream limit. Example: a limit of 100, with 70 bytes
    // decoded before and 20 by earlier steps, leaves 10.
    auto budget_left = [&](uint64_t produced) {
        return std::min(stream_limit, document_limit - std::min(document_limit, budget.decoded_bytes + produced));
    };

    // Every filter's output counts against the document's budget, the intermediate ones too, so
    // that a chain whose last filter makes little of much (Flate, then ASCIIHex of a bomb) cannot
    // decode without end.
    std::string data;
    std::string_view input = raw;
    uint64_t produced = 0;
    bool ran = false;
    for (const PdfFilterStep& step : steps) {
        // Crypt steps are skipped and do not count as a filter having run.
        if (step.filter == PdfFilter::Crypt) continue;
        const uint64_t room = budget_left(produced);
        // run_filter finishes reading `input`, which may view the old `data`, before the
        // assignment replaces it.
        data = apply_step_predictor(step, run_filter(step, input, room));
        // A step whose output reaches its room, even exactly, marks the budget as cut short.
        if (data.size() >= room) budget.cut_short = true;
        // `input` must be re-pointed after each assignment, because the buffer it viewed has been
        // replaced.
        input = data;
        produced = saturating_add(produced, data.size());
        ran = true;
    }
    // With no filter other than Crypt, the raw bytes are copied up to the room left and counted
    // like decoded output.
    if (!ran) {
        const uint64_t room = budget_left(0);
        if (raw.size() > room) budget.cut_short = true;
        data.assign(raw.substr(0, std::min<uint64_t>(raw.size(), room)));
        produced = data.size();
    }
    // Example: steps producing 50 and then 20 bytes add 70 to decoded_bytes.
    budget.decoded_bytes = saturating_add(budget.decoded_bytes, produced);
    return data;
}

}  // namespace brisklet::pdf
