/*
 * Splits PDF syntax into tokens one per call, moving a caller-held position. White space,
 * comments, ')', '{', '}' and a lone '>' are skipped; the next byte picks a string, name, bracket
 * or dictionary token, and any other run of regular bytes is a number if read_number accepts it,
 * else a keyword. Views point into the input, which must outlive the token.
 */
#include "core/pdf/lexer.h"

#include <cmath>

namespace brisklet::pdf {

namespace {

// Stops on the CR or LF itself, which the skip loop then passes over.
size_t skip_comment(std::string_view data, size_t pos) {
    while (pos < data.size() && data[pos] != '\r' && data[pos] != '\n') ++pos;
    return pos;
}

// Decodes the escapes of a literal string body that holds at least one backslash.
std::string unescape_literal(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // A backslash at the very end of the body is dropped.
        if (++i >= body.size()) break;
        char e = body[i];
        switch (e) {
            case 'n': out.push_back('\n'); continue;
            case 'r': out.push_back('\r'); continue;
            case 't': out.push_back('\t'); continue;
            case 'b': out.push_back('\b'); continue;
            case 'f': out.push_back('\f'); continue;
            // A backslash before CR, LF or CR LF continues the line and yields nothing.
            case '\r':
                if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
                continue;
            case '\n': continue;
            default: break;
        }
        // Up to three octal digits, kept to one byte: \101 gives 'A' and \777 gives 0xFF.
        if (e >= '0' && e <= '7') {
            unsigned value = 0;
            size_t n = 0;
            while (n < 3 && i < body.size() && body[i] >= '0' && body[i] <= '7') {
                value = value * 8 + unsigned(body[i] - '0');
                ++i;
                ++n;
            }
            // Steps back onto the last digit because the for loop advances once more.
            --i;
            out.push_back(char(value & 0xFF));
            continue;
        }
        // Any other escaped byte stands for itself, so \( gives '('.
        out.push_back(e);
    }
    return out;
}

// Counts nested parentheses so (a(b)c) is one string; a backslash skips the next byte so \) does
// not close it. An unterminated string runs to the end. Unescaping happens only when a backslash
// was seen.
void lex_literal_string(std::string_view data, size_t& pos, PdfToken& token) {
    size_t start = ++pos;
    int depth = 1;
    bool escaped = false;
    const size_t size = data.size();
    while (pos < size) {
        char c = data[pos];
        if (c != '\\' && c != '(' && c != ')') {
            ++pos;
            continue;
        }
        if (c == '\\') {
            escaped = true;
            // Can step past the end when the backslash is last; the loop test and the clamp below
            // cover it.
            pos += 2;
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) break;
        ++pos;
    }
    size_t end = pos < data.size() ? pos : data.size();
    std::string_view body = data.substr(start, end - start);
    pos = pos < data.size() ? pos + 1 : data.size();
    token.kind = PdfTokenKind::String;
    if (escaped)
        token.set_owned(unescape_literal(body));
    else
        token.set_view(body);
}

void lex_hex_string(std::string_view data, size_t& pos, PdfToken& token) {
    ++pos;
    std::string out;
    int high = -1;
    // Non-hex bytes such as white space are ignored, and an odd digit count pads with zero: <ABC>
    // gives 0xAB 0xC0. A missing '>' reads to the end.
    while (pos < data.size() && data[pos] != '>') {
        int v = pdf_hex_value(static_cast<unsigned char>(data[pos++]));
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(char(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) out.push_back(char(high * 16));
    if (pos < data.size()) ++pos;
    token.kind = PdfTokenKind::String;
    token.set_owned(std::move(out));
}

size_t regular_run_end(std::string_view data, size_t pos) {
    while (pos < data.size() && pdf_is_regular(static_cast<unsigned char>(data[pos]))) ++pos;
    return pos;
}

void lex_name(std::string_view data, size_t& pos, PdfToken& token) {
    size_t start = ++pos;
    pos = regular_run_end(data, pos);
    std::string_view run = data.substr(start, pos - start);
    token.kind = PdfTokenKind::Name;
    if (run.find('#') == std::string_view::npos) {
        token.set_view(run);
        return;
    }
    std::string out;
    out.reserve(run.size());
    for (size_t i = 0; i < run.size(); ++i) {
        // A '#' is decoded only with two hex digits after it, otherwise kept, so /A#2 stays A#2.
        if (run[i] == '#' && i + 2 < run.size()) {
            int h = pdf_hex_value(static_cast<unsigned char>(run[i + 1]));
            int l = pdf_hex_value(static_cast<unsigned char>(run[i + 2]));
            if (h >= 0 && l >= 0) {
                out.push_back(char(h * 16 + l));
                i += 2;
                continue;
            }
        }
        out.push_back(run[i]);
    }
    token.set_owned(std::move(out));
}

// Reads a run as a number when it has the form of one.
bool read_number(std::string_view run, double& value) {
    // The run is never empty, as the token loop stopped on a regular byte. A sign alone is
    // rejected, yet '.' reads as 0. A second dot or other byte makes a keyword, as with 1.2.3, but
    // '-' after digits ends the number: 12-3 reads as 12.
    size_t i = 0;
    bool negative = false;
    if (run[0] == '+' || run[0] == '-') {
        if (run.size() == 1) return false;
        negative = run[0] == '-';
        i = 1;
    } else if (run[0] != '.' && (run[0] < '0' || run[0] > '9')) {
        return false;
    }
    double v = 0;
    double scale = 1;
    bool digits = false;
    bool dot = false;
    for (; i < run.size(); ++i) {
        char c = run[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            if (!dot) {
                v = v * 10 + (c - '0');
            } else {
                scale /= 10;
                v += (c - '0') * scale;
            }
            continue;
        }
        if (c == '.' && !dot) {
            dot = true;
            continue;
        }
        if (c == '-' && digits) break;
        return false;
    }
    value = negative ? -v : v;
    return true;
}

}  // namespace

bool PdfToken::is_integer() const {
    return kind == PdfTokenKind::Number && std::floor(number) == number;
}

bool next_pdf_token_into(std::string_view data, size_t& pos, PdfToken& token) {
    const size_t size = data.size();
    while (pos < size) {
        auto c = static_cast<unsigned char>(data[pos]);
        if (pdf_char::kClasses.v[c] & pdf_char::kSkipped) {
            ++pos;
            continue;
        }
        if (c == '%') {
            pos = skip_comment(data, pos);
            continue;
        }
        // A ">" that does not start ">>" is skipped.
        if (c == '>' && (pos + 1 >= size || data[pos + 1] != '>')) {
            ++pos;
            continue;
        }
        break;
    }
    if (pos >= data.size()) return false;
    char c = data[pos];
    switch (c) {
        case '(':
            lex_literal_string(data, pos, token);
            return true;
        case '<':
            if (pos + 1 < data.size() && data[pos + 1] == '<') {
                pos += 2;
                token.kind = PdfTokenKind::DictOpen;
                return true;
            }
            lex_hex_string(data, pos, token);
            return true;
        case '>':
            // The skip loop passes a '>' only when another follows, so both are consumed.
            pos += 2;
            token.kind = PdfTokenKind::DictClose;
            return true;
        case '[':
            ++pos;
            token.kind = PdfTokenKind::ArrayOpen;
            return true;
        case ']':
            ++pos;
            token.kind = PdfTokenKind::ArrayClose;
            return true;
        case '/':
            lex_name(data, pos, token);
            return true;
        default: break;
    }
    size_t start = pos;
    pos = regular_run_end(data, pos);
    std::string_view run = data.substr(start, pos - start);
    double value = 0;
    if (read_number(run, value)) {
        token.kind = PdfTokenKind::Number;
        token.number = value;
        return true;
    }
    token.kind = PdfTokenKind::Keyword;
    token.set_view(run);
    return true;
}

std::optional<PdfToken> next_pdf_token(std::string_view data, size_t& pos) {
    PdfToken token;
    if (!next_pdf_token_into(data, pos, token)) return std::nullopt;
    return token;
}

}  // namespace brisklet::pdf
