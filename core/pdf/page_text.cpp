/*
 * Extracts the text of PDF pages by interpreting their content streams into a PdfTextSink. A
 * ContentInterpreter reads tokens and keeps the latest numbers, string, name and array as
 * operands. On each operator keyword it updates a small text state (font, size, leading, text
 * matrix) or passes shown strings to decode_shown_string, asking the sink for a line break when
 * the baseline moves and a word break on wide TJ gaps. Form XObjects are run by a fresh
 * interpreter through run_content_stream, one level deeper. HeldContent and the sink's counters
 * bound how much decoded content a page and its forms hold at once.
 */
#include "core/pdf/page_text.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/pdf/bytes.h"

namespace brisklet::pdf {

namespace {

// Six is the operand count of Tm, the longest operator handled; when more numbers arrive the
// oldest is dropped, so "1 2 3 4 5 6 7 Tm" sets the matrix from 2 through 7.
constexpr size_t kMaxNumberOperands = 6;
// Saves past this many are not pushed, while Q still pops whatever is on the stack.
constexpr size_t kMaxStateStack = 4096;
// The cancel test is asked once every this many operators rather than on each one.
constexpr uint64_t kPollEveryOperators = 65536;
// Bytes after a candidate "EI" that must all look like text for it to count as the end of image
// data.
constexpr size_t kInlineImageLookahead = 8;
// Items kept of one "[...]" operand; a text array never comes near it.
constexpr size_t kMaxArrayItems = 1 << 20;

// Operators that matter for extracted text; every other keyword maps to Other and only clears the
// pending numbers.
enum class Op { Other, q, Q, BT, Tf, TL, Td, TD, Tm, TStar, Tj, Quote, DoubleQuote, TJ, Do, BI };

// Splits by length first, so most keywords are settled with one or two comparisons.
Op operator_of(std::string_view k) {
    switch (k.size()) {
        case 1:
            if (k[0] == 'q') return Op::q;
            if (k[0] == 'Q') return Op::Q;
            if (k[0] == '\'') return Op::Quote;
            if (k[0] == '"') return Op::DoubleQuote;
            return Op::Other;
        case 2:
            if (k == "Tj") return Op::Tj;
            if (k == "TJ") return Op::TJ;
            if (k == "Td") return Op::Td;
            if (k == "TD") return Op::TD;
            if (k == "Tf") return Op::Tf;
            if (k == "Tm") return Op::Tm;
            if (k == "T*") return Op::TStar;
            if (k == "TL") return Op::TL;
            if (k == "BT") return Op::BT;
            if (k == "Do") return Op::Do;
            if (k == "BI") return Op::BI;
            return Op::Other;
        default: return Op::Other;
    }
}

// A byte that may follow a real end of image: 0x20 through 0x7F, NUL, tab, line feed, form feed or
// carriage return.
bool inline_image_text_byte(unsigned char c) {
    return (c >= 0x20 && c <= 0x7F) || c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The position after the "EI" that ends inline image data starting at `start`, or the end.
size_t inline_image_end(std::string_view data, size_t start) {
    size_t from = start;
    while (true) {
        size_t ei = data.find("EI", from);
        // With no acceptable "EI" the rest of the piece is taken as image data, so interpretation
        // of this piece ends.
        if (ei == std::string_view::npos) return data.size();
        from = ei + 1;
        // A candidate needs white space or the data start before it and white space or the data
        // end after it. In "xEI EI Q" the first one follows "x" and is skipped, and the second is
        // accepted, returning the position after it. Since from moves one past the "E", a rejected
        // candidate is not found again.
        bool before = ei == start || pdf_is_white(static_cast<unsigned char>(data[ei - 1]));
        bool after = ei + 2 == data.size() || (ei + 2 < data.size() && pdf_is_white(static_cast<unsigned char>(data[ei + 2])));
        if (!before || !after) continue;
        // substr clamps at the end, so near the end fewer than eight bytes are checked and an
        // empty tail counts as text.
        std::string_view next = data.substr(ei + 2, kInlineImageLookahead);
        bool text = true;
        for (char c : next) text = text && inline_image_text_byte(static_cast<unsigned char>(c));
        if (text) return ei + 2;
    }
}

// One element of the latest "[...]" operand. The vector of items is reused, so a number item may
// still carry stale bytes from an earlier array, which is_string tells the reader to ignore.
struct ArrayItem {
    bool is_string = false;
    double number = 0;
    std::string bytes;
};

// What q saves and Q restores; the text matrix is not part of it.
struct SavedState {
    std::shared_ptr<const PdfFont> font;
    double font_size;
    double leading;
};

// A page's or a form's content stream within the sink's content limit and `room`; the sink is
// marked cut short when the content stopped there.
std::optional<PdfStream> content_data(PdfTextSink& sink, const PdfObject& value, uint64_t room = UINT64_MAX) {
    const uint64_t limit = std::min(room, sink.content_stream_limit);
    auto stream = stream_data(sink.doc, value, limit);
    // Reaching a finite limit exactly also counts as cut short: with a limit of 100, a stream of
    // exactly 100 bytes marks the sink.
    if (stream && limit != UINT64_MAX && stream->data.size() >= limit) sink.cut_short = true;
    return stream;
}

// Decoded content counted against the held-content limit while it is alive.
class HeldContent {
public:
    // Adds the bytes on construction and takes them back in the destructor; copying is deleted so
    // they are taken back once.
    HeldContent(PdfTextSink& sink, std::string data) : sink_(sink), data_(std::move(data)) {
        sink_.held_content_bytes += data_.size();
    }
    ~HeldContent() { sink_.held_content_bytes -= data_.size(); }
    HeldContent(const HeldContent&) = delete;
    HeldContent& operator=(const HeldContent&) = delete;
    std::string_view data() const { return data_; }

private:
    PdfTextSink& sink_;
    std::string data_;
};

class ContentInterpreter {
public:
    // form_depth is 0 for a page and one more for each form drawn inside another.
    ContentInterpreter(PdfTextSink& sink, PageResources& resources, int form_depth)
        : sink_(sink), resources_(resources), form_depth_(form_depth) {}

    // Runs one piece of content; the state carries over to the next piece of the same stream.
    // False when the limits or the cancel test stopped it.
    bool run(std::string_view data);

private:
    void operate(Op op);
    void show_line_test();
    void show(std::string_view bytes);
    void move_text(double tx, double ty);
    void draw_form();
    void collect_array(std::string_view data, size_t& pos);

    PdfTextSink& sink_;
    PageResources& resources_;
    int form_depth_;

    // The numbers read since the last operator, oldest first. number_count_ is reset after every
    // operator, while the string, name and array operands persist until replaced.
    double numbers_[kMaxNumberOperands] = {};
    size_t number_count_ = 0;
    std::string last_string_;
    std::string last_name_;
    // Set when a name is read and cleared when Tf or Do uses it, so one name selects at most one
    // font or form, and a later Tf without a new name only changes the size.
    bool name_fresh_ = false;
    std::vector<ArrayItem> last_array_;
    // Number of leading items of last_array_ that belong to the latest array; items past it are
    // leftovers.
    size_t array_size_ = 0;

    std::shared_ptr<const PdfFont> font_;
    double font_size_ = 1.0;
    double leading_ = 0;
    // The text matrix as a b c d e f; e and f are the origin where the next string is placed.
    double tm_[6] = {1, 0, 0, 1, 0, 0};
    std::vector<SavedState> stack_;
    // Whether line_ holds the coordinate of an earlier string shown by this interpreter.
    bool has_line_ = false;
    double line_ = 0;
    uint64_t operators_ = 0;
};

// Gathers numbers and strings up to the first close bracket and skips other tokens; past
// kMaxArrayItems tokens are still read but not kept.
void ContentInterpreter::collect_array(std::string_view data, size_t& pos) {
    array_size_ = 0;
    PdfToken t;
    while (next_pdf_token_into(data, pos, t) && t.kind != PdfTokenKind::ArrayClose) {
        if (t.kind != PdfTokenKind::Number && t.kind != PdfTokenKind::String) continue;
        if (array_size_ == kMaxArrayItems) continue;
        if (array_size_ == last_array_.size()) last_array_.emplace_back();
        ArrayItem& item = last_array_[array_size_++];
        item.is_string = t.kind == PdfTokenKind::String;
        item.number = t.number;
        if (item.is_string) item.bytes.assign(t.bytes());
    }
}

bool ContentInterpreter::run(std::string_view data) {
    size_t pos = 0;
    PdfToken t;
    while (next_pdf_token_into(data, pos, t)) {
        switch (t.kind) {
            case PdfTokenKind::Number:
                // Full: shift left to keep the newest six.
                if (number_count_ == kMaxNumberOperands) {
                    std::copy(numbers_ + 1, numbers_ + kMaxNumberOperands, numbers_);
                    --number_count_;
                }
                numbers_[number_count_++] = t.number;
                continue;
            case PdfTokenKind::String: last_string_.assign(t.bytes()); continue;
            case PdfTokenKind::Name:
                last_name_.assign(t.bytes());
                name_fresh_ = true;
                continue;
            case PdfTokenKind::ArrayOpen: collect_array(data, pos); continue;
            // A dictionary operand, such as marked-content properties, is read past without
            // storing its elements.
            case PdfTokenKind::DictOpen: skip_pdf_value_from(data, pos, t, kPdfParseDepth); continue;
            case PdfTokenKind::ArrayClose:
            case PdfTokenKind::DictClose: continue;
            case PdfTokenKind::Keyword: break;
        }
        Op op = operator_of(t.bytes());
        // Inline image: skip its parameters up to ID, then its raw data up to the EI that
        // inline_image_end accepts, so image bytes are not read as operators.
        if (op == Op::BI) {
            while (next_pdf_token_into(data, pos, t) && !t.is_keyword("ID")) {
            }
            pos = inline_image_end(data, pos);
        } else {
            operate(op);
        }
        // Operands belong to one operator, so numbers for the next one start afresh.
        number_count_ = 0;
        if (++operators_ % kPollEveryOperators == 0 && sink_.should_stop()) return false;
    }
    return true;
}

// Moves the origin by (tx, ty) through the matrix: with tm 2 0 0 2 10 20, "5 -3 Td" gives e = 10 +
// 2*5 = 20 and f = 20 + 2*(-3) = 14.
void ContentInterpreter::move_text(double tx, double ty) {
    tm_[4] += tm_[0] * tx + tm_[2] * ty;
    tm_[5] += tm_[1] * tx + tm_[3] * ty;
}

void ContentInterpreter::show_line_test() {
    // When |b| exceeds |d| the text runs vertically, so x is compared instead of y.
    bool vertical = std::fabs(tm_[1]) > std::fabs(tm_[3]);
    double coordinate = vertical ? tm_[4] : tm_[5];
    double scale = vertical ? tm_[1] : tm_[3];
    // Breaks when the coordinate moves more than 0.3 of the scaled size from the last shown
    // string: at size 12 and scale 1 the threshold is 3.6, so a drop from 700 to 686 breaks the
    // line and a 2-unit superscript rise does not.
    if (has_line_ && std::fabs(coordinate - line_) > 0.3 * std::fabs(font_size_ * scale)) sink_.line_break();
    has_line_ = true;
    line_ = coordinate;
}

void ContentInterpreter::show(std::string_view bytes) {
    // Strings shown before any Tf has loaded a font produce no text.
    if (font_) decode_shown_string(*font_, bytes, sink_);
}

void ContentInterpreter::operate(Op op) {
    switch (op) {
        case Op::q:
            if (stack_.size() < kMaxStateStack) stack_.push_back({font_, font_size_, leading_});
            return;
        case Op::Q:
            if (stack_.empty()) return;
            font_ = std::move(stack_.back().font);
            font_size_ = stack_.back().font_size;
            leading_ = stack_.back().leading;
            stack_.pop_back();
            return;
        case Op::BT:
            // Only the matrix is reset; the line position from earlier text is kept, so a new text
            // object on the same baseline adds no break.
            tm_[0] = tm_[3] = 1;
            tm_[1] = tm_[2] = tm_[4] = tm_[5] = 0;
            return;
        case Op::Tf:
            if (name_fresh_) {
                font_ = load_pdf_font(sink_, resources_, last_name_);
                name_fresh_ = false;
            }
            // The size is the last number, so "/F1 12 Tf" sets 12.
            if (number_count_ > 0) font_size_ = numbers_[number_count_ - 1];
            return;
        case Op::TL:
            if (number_count_ > 0) leading_ = numbers_[number_count_ - 1];
            return;
        case Op::Td:
        case Op::TD:
            // Needs exactly two operands. TD also sets the leading to minus ty, so "0 -14 TD"
            // makes a later T* move down 14.
            if (number_count_ != 2) return;
            move_text(numbers_[0], numbers_[1]);
            if (op == Op::TD) leading_ = -numbers_[1];
            return;
        case Op::Tm:
            // Applied only when all six operands are present.
            if (number_count_ == kMaxNumberOperands) std::copy_n(numbers_, 6, tm_);
            return;
        case Op::TStar: move_text(0, -leading_); return;
        case Op::Tj:
            show_line_test();
            show(last_string_);
            return;
        case Op::Quote:
        case Op::DoubleQuote:
            // Moves to the next line like T* before showing the string.
            move_text(0, -leading_);
            show_line_test();
            show(last_string_);
            return;
        case Op::TJ:
            show_line_test();
            for (size_t i = 0; i < array_size_; ++i) {
                const ArrayItem& item = last_array_[i];
                if (item.is_string)
                    show(item.bytes);
                else if (item.number < -180)
                    sink_.word_break();
            }
            return;
        case Op::Do: draw_form(); return;
        case Op::BI:
        case Op::Other: return;
    }
}

void ContentInterpreter::draw_form() {
    // Do needs a name read since the last Tf or Do.
    if (!name_fresh_) return;
    name_fresh_ = false;
    if (form_depth_ >= kPdfMaxFormDepth || sink_.should_stop()) return;
    const PdfObject* entry = resources_.xobject_entry(last_name_);
    // Only forms named by an indirect reference are drawn, since their number is what drawn_forms
    // records.
    if (!entry || !entry->reference()) return;
    // A form already in drawn_forms is skipped, which also stops a form from drawing itself. The
    // number is recorded before the room and Subtype checks, so a form refused below is not tried
    // again.
    if (!sink_.drawn_forms.insert(entry->reference()->number).second) return;
    const uint64_t held_limit = std::min(kPdfHeldContentLimit, sink_.held_content_limit);
    if (sink_.held_content_bytes >= held_limit) {
        sink_.cut_short = true;
        return;
    }
    // Room is the smaller held limit minus what the page and outer forms hold now: with 128 MiB
    // allowed and 100 MiB held, this form's data is cut at 28 MiB.
    const uint64_t room = held_limit - sink_.held_content_bytes;
    auto object = lookup_pdf_object(sink_.doc, entry->reference()->number);
    if (!object || !object->dict() || !pdf_dict_get(*object, "Subtype") ||
        !pdf_dict_get(*object, "Subtype")->is_name("Form"))
        return;
    auto stream = content_data(sink_, *entry, room);
    if (!stream) return;
    // Held until the nested run returns, so deeper forms see less room.
    HeldContent content(sink_, std::move(stream->data));
    const PdfObject* own = pdf_dict_get(stream->dict, "Resources");
    // A form with its own Resources uses them; otherwise its names resolve against the caller's
    // resources.
    if (own) {
        PageResources form_resources = page_resources(sink_.doc, own);
        run_content_stream(sink_, content.data(), form_resources, form_depth_ + 1);
    } else {
        run_content_stream(sink_, content.data(), resources_, form_depth_ + 1);
    }
    // Ends the form's text on its own line.
    sink_.line_break();
}

// Adds each annotation's Contents and V entries that resolve to strings, each set off by line
// breaks.
void push_annotation_texts(PdfTextSink& sink, const PdfDict& page) {
    const PdfObject* annots = pdf_dict_get(page, "Annots");
    if (!annots) return;
    PdfValue list = resolve_pdf_reference(sink.doc, *annots);
    if (!list->array()) return;
    for (const PdfObject& item : *list->array()) {
        auto annot = resolve_pdf_dict(sink.doc, item);
        if (!annot) continue;
        for (std::string_view key : {"Contents", "V"}) {
            auto value = pdf_dict_resolve(sink.doc, **annot, key);
            if (!value || !(*value)->string()) continue;
            sink.line_break();
            push_pdf_text_string(sink, (*value)->string()->bytes);
            sink.line_break();
        }
    }
}

// The parts of a page's contents joined with line feeds. A page whose parts together exceed the
// joining limit is run in pieces with the interpreter's state carried over, so one page never
// holds all its decoded parts at once.
void run_content_parts(PdfTextSink& sink, const PdfArray& parts, ContentInterpreter& interpreter) {
    std::string joined;
    const uint64_t joined_limit = std::min(kPdfJoinedContentLimit, sink.held_content_limit);
    // Runs what is joined so far and empties it. A moved-from string has unspecified contents,
    // hence the clear. Returns false when the interpreter was stopped.
    auto flush = [&] {
        HeldContent held(sink, std::move(joined));
        joined.clear();
        return interpreter.run(held.data());
    };
    for (const PdfObject& part : parts) {
        auto piece = content_data(sink, part);
        if (!piece) continue;
        // Flushes before a piece that would push the joined text over the limit. A single piece
        // larger than the limit is still run whole, since joined is empty then.
        if (!joined.empty() && joined.size() + piece->data.size() + 1 > joined_limit && !flush()) return;
        size_t needed = joined.size() + piece->data.size() + 1;
        // Grows by doubling, capped at the limit plus one, but never below what is needed:
        // capacity 1000 and a need of 1500 give 2000.
        if (needed > joined.capacity())
            reserve_exact(joined, std::max<size_t>(needed, std::min<size_t>(joined.capacity() * 2, joined_limit + 1)));
        joined += piece->data;
        // The line feed keeps the last token of one part from running into the first token of the
        // next.
        joined.push_back('\n');
    }
    if (!joined.empty()) flush();
}

}  // namespace

void run_content_stream(PdfTextSink& sink, std::string_view content, PageResources& resources, int form_depth) {
    // A fresh interpreter per form, so the form's operands and text state start anew and do not
    // leak back to the caller.
    ContentInterpreter interpreter(sink, resources, form_depth);
    interpreter.run(content);
}

void extract_page_text(PdfTextSink& sink, const PdfDict& page, const PdfObject* resources) {
    ++sink.page_count;
    PageResources page_res = page_resources(sink.doc, resources);
    ContentInterpreter interpreter(sink, page_res, 0);
    // Contents is one stream or an array of streams. content_data is tried first, and the array
    // path is taken when it yields no stream, with one interpreter so state carries across parts.
    if (const PdfObject* contents = pdf_dict_get(page, "Contents")) {
        if (auto stream = content_data(sink, *contents)) {
            HeldContent held(sink, std::move(stream->data));
            interpreter.run(held.data());
        } else if (PdfValue parts = resolve_pdf_reference(sink.doc, *contents); parts->array()) {
            run_content_parts(sink, *parts->array(), interpreter);
        }
    }
    // Annotation texts are added only when the document has no file key.
    if (!sink.doc.file_key) push_annotation_texts(sink, page);
    sink.line_break();
}

}  // namespace brisklet::pdf
