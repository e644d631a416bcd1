#include "core/content/document_text.h"

#include <array>
#include <unordered_set>

#include "core/office/ooxml_family.h"
#include "core/pdf/reader.h"
#include "core/text.h"
#include "core/zip/xml_scanner.h"
#include "core/zip/xml_text.h"
#include "core/zip/zip_archive.h"
#include "platform/content_file.h"

namespace brisklet::content {

namespace {

constexpr std::uint64_t kPdfMaxBytes = 256ull << 20;

bool one_of(std::string_view value, std::initializer_list<std::string_view> list) {
    for (std::string_view v : list)
        if (value == v) return true;
    return false;
}

// Appends the text of one XML part, stopping at the cap.
void append_part_text(std::string_view xml, std::size_t cap, std::string& out) {
    bool collecting = false;
    bool phonetic = false;
    bool shared_string_cell = false;
    std::string_view cursor = xml;
    while (auto event = zip::next_xml_text(cursor)) {
        if (out.size() >= cap) return;
        switch (event->kind) {
            case zip::XmlEvent::Kind::Start:
                if (event->name == "c") {
                    shared_string_cell = event->attributes.find("t=\"s\"") != std::string_view::npos;
                } else if (event->self_closing) {
                    break;
                } else if (event->name == "t") {
                    collecting = !phonetic;
                } else if (event->name == "v") {
                    collecting = !shared_string_cell;
                } else if (event->name == "rPh") {
                    phonetic = true;
                }
                break;
            case zip::XmlEvent::Kind::End:
                if (event->name == "t" || event->name == "v") {
                    collecting = false;
                } else if (event->name == "rPh") {
                    phonetic = false;
                } else if (one_of(event->name, {"p", "c", "si", "tc"})) {
                    out.push_back('\n');
                }
                break;
            case zip::XmlEvent::Kind::Text:
                if (collecting) out += zip::decode_xml_entities(event->text);
                break;
        }
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path, std::uint64_t max_bytes) {
    auto file = platform::ContentFile::open_regular(path);
    if (!file) return std::nullopt;
    const auto size = file->size();
    if (!size || *size > max_bytes) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const auto n = file->read(bytes.data() + got, bytes.size() - got);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        got += *n;
    }
    bytes.resize(got);  // the file may have shrunk since its size was read
    return bytes;
}

std::vector<std::string_view> office_part_prefixes(std::string_view extension) {
    const auto family = office::ooxml_family(ascii_lower(extension));
    if (!family) return {};
    switch (*family) {
        case office::OoxmlFamily::word:
            return {"word/document", "word/header", "word/footer", "word/footnotes", "word/endnotes", "word/comments"};
        case office::OoxmlFamily::excel:
            return {"xl/sharedStrings", "xl/worksheets/", "xl/comments"};
        case office::OoxmlFamily::powerpoint:
            return {"ppt/slides/", "ppt/notesSlides/"};
    }
    return {};
}

std::optional<std::string> office_xml_text_of(std::vector<std::uint8_t> bytes, std::string_view extension,
                                              std::size_t text_cap) {
    const auto prefixes = office_part_prefixes(extension);
    if (prefixes.empty()) return std::nullopt;
    auto archive = zip::read_zip_central_directory(std::move(bytes));
    if (!archive || archive->names.empty()) return std::nullopt;
    std::string text;
    bool any_part = false;
    // Several directory records may share one local header; each is inflated once.
    std::unordered_set<std::uint32_t> offsets_read;
    for (const std::string& name : archive->names) {
        if (text.size() >= text_cap) break;
        bool wanted = false;
        for (std::string_view prefix : prefixes)
            if ((wanted = name.starts_with(prefix))) break;
        if (!wanted || name.size() < 4 || !name.ends_with(".xml") || name.find("/_rels/") != std::string::npos)
            continue;
        const auto entry = archive->entries.find(name);
        if (entry == archive->entries.end() || !offsets_read.insert(entry->second.local_header_offset).second) continue;
        auto xml = zip::read_zip_text(*archive, name, kOfficePartLimit);
        if (!xml) continue;
        any_part = true;
        append_part_text(*xml, text_cap, text);
    }
    if (!any_part) return std::nullopt;
    if (text.size() > text_cap) text.resize(text_cap);
    return text;
}

std::optional<std::string> office_xml_text(const std::string& path, std::string_view extension) {
    if (office_part_prefixes(extension).empty()) return std::nullopt;
    auto bytes = read_whole_file(path, zip::kZipMaxArchiveSize);
    if (!bytes) return std::nullopt;
    return office_xml_text_of(std::move(*bytes), extension);
}

std::optional<std::string> pdf_file_text(const std::string& path, const CancelTest& cancelled) {
    const auto bytes = read_whole_file(path, kPdfMaxBytes);
    if (!bytes) return std::nullopt;
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return pdf::read_pdf_text(view, cancelled ? pdf::PdfCancelTest(cancelled) : pdf::PdfCancelTest());
}

}  // namespace brisklet::content
