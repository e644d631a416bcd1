#include "app/shell/piece_stream.h"

#include <algorithm>
#include <cstring>

namespace brisklet::shell {
namespace {

struct Pieces {
    std::shared_ptr<AnswerPool> pool;
    std::string key;
    std::shared_ptr<PieceReader> reader;  // shared with the read in hand
    std::uint64_t offset = 0;             // of the next piece to read
    std::uint64_t left = 0;               // bytes not yet read
    std::string buffer;                   // read, not yet handed out from `taken`
    std::size_t taken = 0;
    std::chrono::milliseconds deadline{0};
    std::function<bool()> dropped;  // the file is no longer wanted
    GError* failure = nullptr;  // once failed, every read fails with it
    bool reading = false;
    int depth = 0;  // reads answered at once, inside one another

    ~Pieces() {
        if (failure) g_error_free(failure);
    }
};

struct BriskletPieceStream {
    GInputStream parent;
    Pieces* pieces;
};

struct BriskletPieceStreamClass {
    GInputStreamClass parent_class;
};

GType brisklet_piece_stream_get_type();
G_DEFINE_TYPE(BriskletPieceStream, brisklet_piece_stream, G_TYPE_INPUT_STREAM)

Pieces& pieces_of(gpointer stream) { return *reinterpret_cast<BriskletPieceStream*>(stream)->pieces; }

// A read answered at once from the buffer. GTask would finish it only on the loop's next turn:
// one turn for each of the reader's small reads (WebKit's are 8 KiB), which bounds the answer's
// speed by the loop's, far below the file's.
struct BriskletReadNow {
    GObject parent;
    GObject* source;
    gpointer user_data;
    gssize bytes;
};

struct BriskletReadNowClass {
    GObjectClass parent_class;
};

GType brisklet_read_now_get_type();

gpointer read_now_user_data(GAsyncResult* result) { return reinterpret_cast<BriskletReadNow*>(result)->user_data; }

GObject* read_now_source(GAsyncResult* result) {
    return G_OBJECT(g_object_ref(reinterpret_cast<BriskletReadNow*>(result)->source));
}

void read_now_result_init(GAsyncResultIface* iface) {
    iface->get_user_data = read_now_user_data;
    iface->get_source_object = read_now_source;
}

G_DEFINE_TYPE_WITH_CODE(BriskletReadNow, brisklet_read_now, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_ASYNC_RESULT, read_now_result_init))

void read_now_finalize(GObject* object) {
    g_object_unref(reinterpret_cast<BriskletReadNow*>(object)->source);
    G_OBJECT_CLASS(brisklet_read_now_parent_class)->finalize(object);
}

void brisklet_read_now_class_init(BriskletReadNowClass* klass) { G_OBJECT_CLASS(klass)->finalize = read_now_finalize; }
void brisklet_read_now_init(BriskletReadNow*) {}

// Reads answered at once, one inside the reader's callback for the one before, before a read
// waits for the loop's next turn: a buffer's worth for WebKit's reads, and a bounded depth.
constexpr int kReadsAtOnce = static_cast<int>(kStreamPiece / 8192);

// Hands out buffered bytes to the read `task` asked for; false when the buffer is empty.
bool hand_out(Pieces& pieces, GTask* task) {
    if (pieces.taken >= pieces.buffer.size()) return false;
    const auto* asked = static_cast<std::pair<void*, gsize>*>(g_task_get_task_data(task));
    const gsize n = std::min(asked->second, pieces.buffer.size() - pieces.taken);
    std::memcpy(asked->first, pieces.buffer.data() + pieces.taken, n);
    pieces.taken += n;
    g_task_return_int(task, static_cast<gssize>(n));
    return true;
}

void fail(Pieces& pieces, GTask* task, GQuark domain, int code, const char* text) {
    if (!pieces.failure) pieces.failure = g_error_new_literal(domain, code, text);
    g_task_return_error(task, g_error_copy(pieces.failure));
}

using TaskRef = std::shared_ptr<GTask>;

void read_next_piece(Pieces& pieces, GTask* task) {
    if (pieces.dropped && pieces.dropped())
        return fail(pieces, task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "the file is no longer shown");
    const std::uint64_t at = pieces.offset;
    const std::uint64_t length = std::min(kStreamPiece, pieces.left);
    TaskRef held(G_TASK(g_object_ref(task)), g_object_unref);
    pieces.reading = true;
    // The work holds the reader only; the task is touched on the asking loop alone.
    auto work = [reader = pieces.reader, at, length, task]() -> AnswerPool::Delivery {
        auto bytes = (*reader)(at, length);
        return [task, bytes = std::move(bytes)]() mutable {
            Pieces& pieces = pieces_of(g_task_get_source_object(task));
            pieces.reading = false;
            if (!bytes || bytes->empty())
                return fail(pieces, task, G_IO_ERROR, G_IO_ERROR_FAILED, "the file cannot be read");
            pieces.offset += bytes->size();
            pieces.left -= std::min<std::uint64_t>(pieces.left, bytes->size());
            pieces.buffer = std::move(*bytes);
            pieces.taken = 0;
            hand_out(pieces, task);
        };
    };
    auto overdue = [held] {
        Pieces& pieces = pieces_of(g_task_get_source_object(held.get()));
        pieces.reading = false;
        fail(pieces, held.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the file does not answer");
    };
    // `held` lives in `overdue` until the answer is settled, so the delivery's task is alive.
    // The key is the file's path: its drive's record is asked, as for the answer it goes on.
    if (!pieces.pool->answer(g_task_get_context(task), pieces.key, AnswerPool::Admit::kAlways, pieces.deadline,
                             std::move(work), std::move(overdue), pieces.key)) {
        pieces.reading = false;
        fail(pieces, task, G_IO_ERROR, G_IO_ERROR_FAILED, "no worker to read the file");
    }
}

// Hands buffered bytes to a read at once, calling back before it returns; false when it must wait.
bool read_now(Pieces& pieces, GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
              GAsyncReadyCallback callback, gpointer user_data) {
    if (pieces.failure || count == 0 || pieces.taken >= pieces.buffer.size() || pieces.depth >= kReadsAtOnce ||
        g_cancellable_is_cancelled(cancellable))
        return false;
    const gsize n = std::min(count, pieces.buffer.size() - pieces.taken);
    std::memcpy(buffer, pieces.buffer.data() + pieces.taken, n);
    pieces.taken += n;
    auto* result = static_cast<BriskletReadNow*>(g_object_new(brisklet_read_now_get_type(), nullptr));
    result->source = G_OBJECT(g_object_ref(stream));
    result->user_data = user_data;
    result->bytes = static_cast<gssize>(n);
    // The callback may read again, and end with the last reference to the stream: it is held.
    g_object_ref(stream);
    ++pieces.depth;
    callback(G_OBJECT(stream), G_ASYNC_RESULT(result), user_data);
    --pieces.depth;
    g_object_unref(result);
    g_object_unref(stream);
    return true;
}

void read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer user_data) {
    Pieces& pieces = pieces_of(stream);
    if (read_now(pieces, stream, buffer, count, cancellable, callback, user_data)) return;
    GTask* task = g_task_new(stream, cancellable, callback, user_data);
    g_task_set_task_data(task, new std::pair<void*, gsize>(buffer, count),
                         [](gpointer data) { delete static_cast<std::pair<void*, gsize>*>(data); });
    if (pieces.failure)
        g_task_return_error(task, g_error_copy(pieces.failure));
    else if (count == 0 || (pieces.taken >= pieces.buffer.size() && pieces.left == 0))
        g_task_return_int(task, 0);
    else if (!hand_out(pieces, task))
        read_next_piece(pieces, task);
    g_object_unref(task);
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(result, brisklet_read_now_get_type()))
        return reinterpret_cast<BriskletReadNow*>(result)->bytes;
    return g_task_propagate_int(G_TASK(result), error);
}

// A blocking read could wait on the file wherever it is called: refused.
gssize read_blocking(GInputStream*, void*, gsize, GCancellable*, GError** error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "only asynchronous reads");
    return -1;
}

gboolean close_now(GInputStream*, GCancellable*, GError**) { return TRUE; }

void close_async(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                 gpointer user_data) {
    GTask* task = g_task_new(stream, cancellable, callback, user_data);
    g_task_return_boolean(task, TRUE);
    g_object_unref(task);
}

gboolean close_finish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_boolean(G_TASK(result), error);
}

void finalize(GObject* object) {
    Pieces* pieces = reinterpret_cast<BriskletPieceStream*>(object)->pieces;
    if (pieces) {
        // The file closes on a worker: closing a file of a stopped drive may wait too.
        pieces->pool->run(pieces->key, [reader = std::move(pieces->reader)]() mutable { reader.reset(); });
        delete pieces;
    }
    G_OBJECT_CLASS(brisklet_piece_stream_parent_class)->finalize(object);
}

void brisklet_piece_stream_class_init(BriskletPieceStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = finalize;
    GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
    input->read_fn = read_blocking;
    input->read_async = read_async;
    input->read_finish = read_finish;
    input->close_fn = close_now;
    input->close_async = close_async;
    input->close_finish = close_finish;
}

void brisklet_piece_stream_init(BriskletPieceStream* stream) { stream->pieces = new Pieces; }

}  // namespace

GInputStream* piece_stream_new(std::shared_ptr<AnswerPool> pool, std::string key, PieceReader reader,
                               std::uint64_t offset, std::uint64_t length, std::string first,
                               std::chrono::milliseconds deadline, std::function<bool()> dropped) {
    auto* stream = static_cast<BriskletPieceStream*>(g_object_new(brisklet_piece_stream_get_type(), nullptr));
    Pieces& pieces = *stream->pieces;
    pieces.pool = std::move(pool);
    pieces.key = std::move(key);
    pieces.reader = std::make_shared<PieceReader>(std::move(reader));
    const std::uint64_t had = std::min<std::uint64_t>(first.size(), length);
    first.resize(had);
    pieces.buffer = std::move(first);
    pieces.offset = offset + had;
    pieces.left = length - had;
    pieces.deadline = deadline;
    pieces.dropped = std::move(dropped);
    return G_INPUT_STREAM(stream);
}

}  // namespace brisklet::shell
