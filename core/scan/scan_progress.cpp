/*
 * Turns the two progress records into JSON objects and sends them through ModuleContext::emit as
 * "progress" and "duplicates_progress" events.
 */
#include "core/scan/scan_progress.h"

#include "core/module.h"

namespace brisklet::scan {

Json write_scan_progress(const ScanProgress& progress) {
    Json out = Json::object();
    // Relaxed loads read each counter separately while scanners keep writing, so the three values
    // need not come from the same instant.
    out["dirs"] = progress.dirs.load(std::memory_order_relaxed);
    out["files"] = progress.files.load(std::memory_order_relaxed);
    out["bytes"] = progress.bytes.load(std::memory_order_relaxed);
    return out;
}

Json write_duplicates_progress(const DuplicatesProgress& progress) {
    Json out = Json::object();
    out["stage"] = progress.stage;
    out["files_done"] = progress.files_done;
    out["files_total"] = progress.files_total;
    out["bytes_done"] = progress.bytes_done;
    out["bytes_total"] = progress.bytes_total;
    return out;
}

void emit_progress(const ModuleContext& context, const ScanProgress& progress) {
    context.emit("progress", write_scan_progress(progress));
}

void emit_duplicates_progress(const ModuleContext& context, const DuplicatesProgress& progress) {
    context.emit("duplicates_progress", write_duplicates_progress(progress));
}

}  // namespace brisklet::scan
