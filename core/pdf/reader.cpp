/*
 * Reads the text of a PDF file. The objects are scanned, encryption is opened and object streams
 * are expanded. Pages are then found by walking the page tree from the catalog's Pages entry, each
 * page taking the Resources of its nearest node that has them. If the tree gives no page, each
 * object of Type Page is read instead, with resources found through its Parent chain by
 * AncestorResources. One PdfTextSink collects the text and reports whether a limit cut it short.
 */
#include "core/pdf/reader.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/pdf/document_text.h"
#include "core/pdf/page_text.h"

namespace brisklet::pdf {

namespace {

// Bounds the recursion of collect_pdf_pages.
constexpr int kPageTreeDepth = 64;
// Bounds the Parent links followed by one walk, and so the reserved chain.
constexpr int kParentSteps = 64;

void collect_pdf_pages(PdfTextSink& sink, const PdfObject& node, const PdfObject* inherited, int depth,
                       std::unordered_set<uint32_t>& visited) {
    if (sink.should_stop()) return;
    // A referenced node is entered once, so a Kids loop back to an ancestor ends here; direct
    // nodes are not tracked.
    if (const PdfReference* ref = node.reference(); ref && !visited.insert(ref->number).second) return;
    auto dict = resolve_pdf_dict(sink.doc, node);
    if (!dict) return;
    const PdfObject* own = pdf_dict_get(**dict, "Resources");
    // A node's own Resources replace the inherited ones for everything beneath it.
    const PdfObject* resources = own ? own : inherited;
    std::optional<PdfValue> kids;
    if (const PdfObject* k = pdf_dict_get(**dict, "Kids")) kids.emplace(resolve_pdf_reference(sink.doc, *k));
    // A node with a Kids array is an inner node; any other node is read as a page without checking
    // its Type.
    if (kids && (*kids)->array()) {
        // Past the depth budget the whole subtree is dropped.
        if (depth <= 0) return;
        for (const PdfObject& kid : *(*kids)->array()) collect_pdf_pages(sink, kid, resources, depth - 1, visited);
        return;
    }
    extract_page_text(sink, *(*dict)->dict(), resources);
}

// Resources of the nearest ancestor that has them, remembered per parent so that many pages
// under one large parent do not parse it again and again.
class AncestorResources {
public:
    explicit AncestorResources(PdfDocument& doc) : doc_(doc) {}

    const PdfObject* of(const PdfDict& page) {
        const PdfObject* parent = pdf_dict_get(page, "Parent");
        // A direct Parent is walked every time without caching, and the pointer returned then
        // lives only until the next walk.
        if (!parent || !parent->reference()) return parent ? walk(*parent) : nullptr;
        uint32_t number = parent->reference()->number;
        auto it = cache_.find(number);
        // Cached per parent number, a miss included, so sibling pages share one walk; the cached
        // copy lives in an unordered_map node, whose address stays fixed as the map grows.
        if (it == cache_.end()) it = cache_.emplace(number, walk_owned(*parent)).first;
        return it->second ? &*it->second : nullptr;
    }

private:
    // Copies the result, because held_ is replaced by the next walk.
    std::optional<PdfObject> walk_owned(const PdfObject& start) {
        const PdfObject* found = walk(start);
        if (!found) return std::nullopt;
        return *found;
    }

    const PdfObject* walk(const PdfObject& start) {
        held_.reset();
        // Every ancestor stays alive until the walk ends: a direct Parent dictionary is borrowed
        // from the ancestor before it. Reserved, so that no ancestor moves.
        std::vector<PdfValue> chain;
        chain.reserve(kParentSteps);
        const PdfObject* next = &start;
        for (int step = 0; step < kParentSteps && next; ++step) {
            auto dict = resolve_pdf_dict(doc_, *next);
            if (!dict) return nullptr;
            chain.push_back(std::move(*dict));
            const PdfObject& current = *chain.back();
            // The nearest ancestor with Resources wins.
            if (const PdfObject* resources = pdf_dict_get(current, "Resources")) {
                held_.emplace(*resources);
                return &*held_;
            }
            next = pdf_dict_get(current, "Parent");
        }
        return nullptr;
    }

    PdfDocument& doc_;
    std::optional<PdfObject> held_;
    std::unordered_map<uint32_t, std::optional<PdfObject>> cache_;
};

// Every object of Type Page in object-number order, for files whose page tree yields nothing.
void collect_loose_pages(PdfTextSink& sink) {
    std::vector<uint32_t> numbers;
    numbers.reserve(sink.doc.objects.size());
    for (const auto& [number, location] : sink.doc.objects) numbers.push_back(number);
    // Sorted so pages come out in object-number order, whatever order the object table yields.
    std::sort(numbers.begin(), numbers.end());
    AncestorResources ancestors(sink.doc);
    for (uint32_t number : numbers) {
        if (sink.should_stop()) return;
        auto object = lookup_pdf_object(sink.doc, number);
        if (!object || !object->dict()) continue;
        const PdfObject* type = pdf_dict_get(*object, "Type");
        if (!type || !type->is_name("Page")) continue;
        const PdfObject* own = pdf_dict_get(*object, "Resources");
        extract_page_text(sink, *object->dict(), own ? own : ancestors.of(*object->dict()));
    }
}

}  // namespace

std::optional<std::string> read_pdf_text(std::string_view file_bytes, const PdfCancelTest& cancel) {
    PdfDocument doc(file_bytes);
    return read_pdf_document_text(doc, cancel);
}

PdfTextReading read_pdf_text_within(std::string_view file_bytes, const PdfReadLimits& limits,
                                    const PdfCancelTest& cancel) {
    PdfDocument doc(file_bytes);
    // The decoding limit can only be lowered from the document's own, never raised.
    doc.budget.document_limit = std::min(doc.budget.document_limit, limits.decoded);
    PdfTextReading reading;
    bool sink_cut = false;
    PdfSinkLimits sink_limits{std::min(kPdfTextLimit, limits.text), limits.held_content, limits.content_stream};
    reading.text = read_pdf_document_text(doc, cancel, sink_limits, sink_cut);
    const bool cancelled = cancel && cancel();
    // Cut short only when there is text, the read was not cancelled, and the sink, the decoding
    // budget or the lookup count stopped early.
    reading.cut_short = reading.text && !cancelled &&
                        (sink_cut || doc.budget.cut_short || doc.budget_used() || doc.lookups_exhausted());
    return reading;
}

std::optional<std::string> read_pdf_document_text(PdfDocument& doc, const PdfCancelTest& cancel) {
    bool cut_short = false;
    return read_pdf_document_text(doc, cancel, PdfSinkLimits{}, cut_short);
}

std::optional<std::string> read_pdf_document_text(PdfDocument& doc, const PdfCancelTest& cancel,
                                                  const PdfSinkLimits& limits, bool& cut_short) {
    PdfScanResult scan = scan_pdf_objects(doc, cancel);
    if (doc.objects.empty()) return std::nullopt;
    open_pdf_encryption(doc);
    // An encrypted file that cannot be opened gives no text.
    if (doc.undecryptable) return std::nullopt;
    PdfTextSink sink(doc, cancel);
    sink.text_limit = limits.text;
    sink.held_content_limit = limits.held_content;
    sink.content_stream_limit = limits.content_stream;
    const auto finish = [&] {
        cut_short = sink.cut_short || sink.text_full();
        return std::move(sink.text);
    };
    // A cancelled scan returns the empty sink's text rather than nothing, and decodes no object
    // streams.
    if (scan.cancelled) return finish();
    expand_pdf_object_streams(doc, scan.object_streams);

    if (doc.root) {
        auto root = resolve_pdf_dict(doc, *doc.root);
        if (root) {
            if (const PdfObject* pages = pdf_dict_get(**root, "Pages")) {
                // Copied because pages points into root's value, which is released before the
                // traversal.
                PdfObject start = *pages;
                root.reset();
                std::unordered_set<uint32_t> visited;
                collect_pdf_pages(sink, start, nullptr, kPageTreeDepth, visited);
            }
        }
    }
    // Fallback when the tree gave no page, as with a missing Root or a Pages entry that does not
    // resolve.
    if (sink.page_count == 0) collect_loose_pages(sink);
    return finish();
}

}  // namespace brisklet::pdf
