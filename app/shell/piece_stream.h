#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/answer_pool.h"

namespace brisklet::shell {

// Reads `length` bytes at `offset` of a file on a worker: the bytes (fewer at its end), or nothing
// when reading fails. Owns the file, which is let go on a worker.
using PieceReader = std::function<std::optional<std::string>(std::uint64_t offset, std::uint64_t length)>;

// Bytes read for each piece.
inline constexpr std::uint64_t kStreamPiece = 256 * 1024;

// A stream of `length` bytes of a file from `offset` for a reader on a main loop (WebKit's): `first`
// are the bytes at `offset` already read; every further piece is read by `reader` on `pool` (its
// work keyed by `key`) and handed back on the loop that asked, so the loop never waits on the file.
// Only asynchronous reads are served. A read that fails, comes short of the length or takes longer
// than `deadline` fails the stream with an error (G_IO_ERROR_TIMED_OUT when overdue), and every read
// after it too. Reads of bytes already read are answered at once, a piece's worth in one turn of
// the loop, however small each read is. Once `dropped` (asked on the loop before each piece is
// read) answers true, the stream reads nothing more and fails (G_IO_ERROR_CANCELLED).
GInputStream* piece_stream_new(std::shared_ptr<AnswerPool> pool, std::string key, PieceReader reader,
                               std::uint64_t offset, std::uint64_t length, std::string first,
                               std::chrono::milliseconds deadline, std::function<bool()> dropped = {});

}  // namespace brisklet::shell
