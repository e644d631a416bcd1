#include "core/pdf/document.h"

#include <limits>

namespace brisklet::pdf {

namespace {

constexpr uint32_t kMaxNestedObjectStreamDecodes = 4;

void forget_object_stream(PdfDocument& doc, PdfObjectStreamSlot& slot) {
    doc.retained_object_stream_bytes -= slot.data.size();
    doc.recent_object_streams.erase(slot.recent);
    std::string().swap(slot.data);
    slot.loaded = false;
}

// Drops the least recently used object streams until the retention cap is met, so that a new
// one can be decoded without the old ones piling up.
void make_room_for_object_stream(PdfDocument& doc) {
    while (!doc.recent_object_streams.empty() && doc.retained_object_stream_bytes > kPdfRetainedObjectStreams)
        forget_object_stream(doc, doc.object_streams[doc.recent_object_streams.back()]);
}

// Keeps the slot just decoded as the most recent one, whatever its size.
void retain_object_stream(PdfDocument& doc, uint32_t index) {
    PdfObjectStreamSlot& slot = doc.object_streams[index];
    doc.recent_object_streams.push_front(index);
    slot.recent = doc.recent_object_streams.begin();
    slot.loaded = true;
    doc.retained_object_stream_bytes += slot.data.size();
}

void touch_object_stream(PdfDocument& doc, uint32_t index) {
    PdfObjectStreamSlot& slot = doc.object_streams[index];
    doc.recent_object_streams.splice(doc.recent_object_streams.begin(), doc.recent_object_streams, slot.recent);
}

uint32_t clamp_object_number(double v) {
    uint64_t n = pdf_to_unsigned(v);
    return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : uint32_t(n);
}

// Reads the header pairs (object number, offset) and records the objects.
void record_object_stream_entries(PdfDocument& doc, uint32_t index, uint64_t count, uint64_t base,
                                  const std::string& data) {
    uint64_t data_start = doc.object_streams[index].location.data_start;
    size_t pos = 0;
    PdfToken number;
    PdfToken offset;
    for (uint64_t i = 0; i < count; ++i) {
        if (!next_pdf_token_into(data, pos, number) || number.kind != PdfTokenKind::Number) return;
        if (!next_pdf_token_into(data, pos, offset) || offset.kind != PdfTokenKind::Number) return;
        uint64_t rel = pdf_to_unsigned(offset.number);
        uint64_t at = base > std::numeric_limits<uint64_t>::max() - rel ? std::numeric_limits<uint64_t>::max()
                                                                        : base + rel;
        if (at >= data.size()) continue;
        uint32_t object = clamp_object_number(number.number);
        auto [it, inserted] = doc.objects.try_emplace(object, PdfInObjectStream{index, at});
        if (inserted) continue;
        // A direct definition after this object stream is a later update and wins.
        if (const auto* in_file = std::get_if<PdfInFile>(&it->second); in_file && in_file->body_offset > data_start)
            continue;
        it->second = PdfInObjectStream{index, at};
    }
}

}  // namespace

const std::string* object_stream_data(PdfDocument& doc, uint32_t index) {
    if (index >= doc.object_streams.size()) return nullptr;
    PdfObjectStreamSlot& slot = doc.object_streams[index];
    if (slot.loaded) {
        touch_object_stream(doc, index);
        return &slot.data;
    }
    // A stream whose filter is named by an object inside it, or by one in another dropped object
    // stream, would otherwise decode itself or a long chain of others again without end.
    if (!slot.decodable || slot.decoding || doc.object_streams_decoding >= kMaxNestedObjectStreamDecodes)
        return nullptr;
    make_room_for_object_stream(doc);
    slot.decoding = true;
    ++doc.object_streams_decoding;
    auto data = decode_stream_at(doc, slot.number, slot.location);
    --doc.object_streams_decoding;
    slot.decoding = false;
    if (!data) {
        // Once it failed it stays failed: the budget only shrinks.
        slot.decodable = false;
        return nullptr;
    }
    slot.data = std::move(*data);
    retain_object_stream(doc, index);
    return &slot.data;
}

void expand_pdf_object_streams(PdfDocument& doc, const std::vector<uint32_t>& stream_numbers) {
    for (uint32_t number : stream_numbers) {
        auto it = doc.objects.find(number);
        if (it == doc.objects.end()) continue;
        const auto* location = std::get_if<PdfInFile>(&it->second);
        if (!location || location->data_start >= location->data_end) continue;
        PdfInFile in_file = *location;
        make_room_for_object_stream(doc);
        PdfDict dict;
        auto data = decode_stream_at(doc, number, in_file, &dict);
        if (!data) continue;
        const PdfObject* n = pdf_dict_get(dict, "N");
        const PdfObject* first = pdf_dict_get(dict, "First");
        if (!n || !n->number() || !first || !first->number()) continue;
        auto index = static_cast<uint32_t>(doc.object_streams.size());
        doc.object_streams.push_back(PdfObjectStreamSlot{number, in_file, std::move(*data), false, true, {}});
        record_object_stream_entries(doc, index, pdf_to_unsigned(*n->number()), pdf_to_unsigned(*first->number()),
                                     doc.object_streams[index].data);
        retain_object_stream(doc, index);
    }
}

}  // namespace brisklet::pdf
