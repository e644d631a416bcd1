/*
 * Produces PDF byte strings for the reader tests. PdfBuilder collects numbered object bodies and
 * raw fragments in call order. build() then writes a header, wraps each numbered body in "N 0 obj"
 * and "endobj", copies raw fragments as they are, and adds an optional trailer and the end marker.
 * stream() takes /Length from the bytes it is given, and flate_stream() compresses before calling
 * it, so Length counts the compressed size. one_page_pdf wires up a minimal catalog, page tree,
 * page, content stream and font, and read_file_bytes and fixture_path load committed fixture
 * files.
 */
#pragma once

// Builds small PDF files for tests: numbered objects, streams (optionally Flate-compressed),
// and a trailer; no cross-reference table, since the reader finds objects by their headers.

#include <fstream>
#include <map>
#include <utility>
#include <vector>
#include <sstream>
#include <string>
#include <string_view>

#include <zlib.h>

namespace brisklet::pdf_test {

// Compresses the whole input in a single Z_FINISH call with a zlib header (windowBits 15) and
// memLevel 9.
inline std::string deflate_bytes(std::string_view data, int level = 6) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives an upper bound for the whole input, so one deflate call has room to
    // finish the stream.
    std::string out(deflateBound(&zs, data.size()) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // total_out is the number of bytes deflate actually wrote; the unused tail of the buffer is
    // cut off.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

class PdfBuilder {
public:
    // An object whose body is written as given.
    PdfBuilder& object(int number, std::string_view body) {
        objects_.emplace_back(number, std::string(body));
        return *this;
    }
    // A stream object; `dict_entries` go inside the dictionary besides Length.
    PdfBuilder& stream(int number, std::string_view data, std::string_view dict_entries = "") {
        // Length is the byte count of data as passed in, not counting the newlines around it; for
        // example "BT ET" gives /Length 5. dict_entries goes first, so it must carry its own
        // leading slash.
        std::string body = "<<" + std::string(dict_entries) + " /Length " + std::to_string(data.size()) +
                           ">>\nstream\n" + std::string(data) + "\nendstream";
        return object(number, body);
    }
    PdfBuilder& flate_stream(int number, std::string_view data, std::string_view dict_entries = "") {
        // The data is compressed before stream() sees it, so /Length is the compressed size; the
        // Filter entry comes before the caller's entries.
        return stream(number, deflate_bytes(data), std::string("/Filter /FlateDecode ") + std::string(dict_entries));
    }
    PdfBuilder& trailer(std::string_view dict) {
        trailer_ = dict;
        return *this;
    }
    PdfBuilder& raw(std::string_view bytes) {
        // Number -1 marks a fragment that build() writes verbatim, with no obj wrapper and no
        // added newline, so tests can put arbitrary bytes between objects.
        objects_.emplace_back(-1, std::string(bytes));
        return *this;
    }

    // Objects come out in call order; a number given twice is written twice.
    std::string build() const {
        std::string out = "%PDF-1.7\n";
        for (const auto& [number, body] : objects_) {
            if (number < 0) {
                out += body;
                continue;
            }
            out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        }
        // With no trailer() call the trailer keyword is left out entirely.
        if (!trailer_.empty()) out += "trailer\n" + trailer_ + "\n";
        out += "%%EOF\n";
        return out;
    }

private:
    // Pairs of object number and body, in call order; a negative number marks a raw fragment.
    std::vector<std::pair<int, std::string>> objects_;
    std::string trailer_;
};

// A one-page document whose page has the given content and a font F1 (Helvetica, WinAnsi).
inline std::string one_page_pdf(std::string_view content, std::string_view page_extra = "") {
    // Object numbers are fixed: 1 catalog, 2 pages, 3 page, 4 content stream, 5 font. page_extra
    // is pasted inside the page dictionary just before its closing ">>".
    return PdfBuilder()
        .object(1, "<</Type/Catalog/Pages 2 0 R>>")
        .object(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>")
        .object(3, std::string("<</Type/Page/Parent 2 0 R/Resources<</Font<</F1 5 0 R>>>>/Contents 4 0 R") +
                       std::string(page_extra) + ">>")
        .stream(4, content)
        .object(5, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>")
        .trailer("<</Root 1 0 R>>")
        .build();
}

inline std::string read_file_bytes(const std::string& path) {
    // Binary mode keeps the bytes unchanged; a missing or empty file gives an empty string, which
    // callers check for.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string fixture_path(std::string_view name) {
    // BRISKLET_SOURCE_DIR must be defined when this header is compiled.
    return std::string(BRISKLET_SOURCE_DIR) + "/tests/fixtures/pdf/" + std::string(name);
}

}  // namespace brisklet::pdf_test
