// A plain XML text stripper for the comparison pipe `unzip -p file.docx | xml_strip`:
// reads standard input, drops tags, comments and declarations, keeps CDATA content, and
// decodes the five named entities and numeric references. Writes the text to standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Encodes one code point as one to four UTF-8 bytes chosen by its range; for example 0xE9 is below
// 0x800, so it becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void put_utf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Appends text with references decoded. Plain runs are copied up to each '&'. A reference counts
// only if its ';' lies within the next 11 characters, so a body between '&' and ';' is at most 9
// characters.
void decode_into(std::string& out, std::string_view text) {
    while (!text.empty()) {
        std::size_t amp = text.find('&');
        out.append(text.substr(0, amp));
        if (amp == std::string_view::npos) return;
        text.remove_prefix(amp);
        std::size_t semi = text.substr(0, 11).find(';');
        std::string_view body = semi == std::string_view::npos ? std::string_view() : text.substr(1, semi - 1);
        if (body == "lt") out += '<';
        else if (body == "gt") out += '>';
        else if (body == "amp") out += '&';
        else if (body == "quot") out += '"';
        else if (body == "apos") out += '\'';
        else if (body.size() > 1 && body[0] == '#') {
            // The digits after "#" or "#x" are copied into a terminated string for strtoul; for
            // "&#x41;" the base is 16 and the result is 0x41, an "A".
            std::string digits(body.substr(body[1] == 'x' || body[1] == 'X' ? 2 : 1));
            put_utf8(out, std::strtoul(digits.c_str(), nullptr, body[1] == 'x' || body[1] == 'X' ? 16 : 10));
        } else {
            // An unknown or unterminated reference keeps its '&' as text, and the scan resumes
            // just after it, so "&foo;" passes through unchanged.
            out += '&';
            text.remove_prefix(1);
            continue;
        }
        text.remove_prefix(semi + 1);
    }
}

}  // namespace

// The whole input is read first, in 64 KiB chunks, so that a tag, comment or CDATA section split
// across two reads is still found whole.
int main() {
    std::string in;
    char chunk[1 << 16];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, stdin)) in.append(chunk, n);

    std::string out;
    std::string_view rest = in;
    while (!rest.empty()) {
        std::size_t lt = rest.find('<');
        // Text before each '<' is entity-decoded, while CDATA content below is appended raw,
        // without decoding.
        decode_into(out, rest.substr(0, lt));
        if (lt == std::string_view::npos) break;
        rest.remove_prefix(lt);
        if (rest.starts_with("<![CDATA[")) {
            std::size_t end = rest.find("]]>");
            // 9 is the length of "<![CDATA["; an unclosed section keeps everything to the end of
            // the input and then stops.
            out.append(rest.substr(9, end == std::string_view::npos ? std::string_view::npos : end - 9));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 3);
        } else if (rest.starts_with("<!--")) {
            std::size_t end = rest.find("-->");
            // An unclosed comment or tag drops the rest of the input.
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 3);
        } else {
            // Any other markup, such as a tag or a declaration, is skipped up to its first '>'.
            std::size_t end = rest.find('>');
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
