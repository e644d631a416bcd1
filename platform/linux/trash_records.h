#pragma once

#include <memory>
#include <string>

#include "platform/trash_record.h"

// The records of moves into the trash under way (see platform/trash_record.h), as the moves write
// them: in the data folder's records folder, beside a lock file that this run holds for as long as
// it runs, so that a sweep by another copy of the program leaves this run's records alone.
namespace brisklet::platform::trash_records {

struct RunRecords;

// One move's record, written when made (at TrashStage::info) and removed when destroyed. Where no
// record can be kept (no data folder of this user, a records folder that is not its own) the move
// goes unrecorded.
class MoveRecord {
public:
    // `trash` is the trash folder (open), `trash_path` its path, `written` the info file's text,
    // `place` the item's own path (its folder's real path and its name), `item` its inode.
    MoveRecord(int trash, const std::string& trash_path, const std::string& entry, const std::string& written,
               const std::string& place, std::uint64_t item);
    ~MoveRecord();
    MoveRecord(const MoveRecord&) = delete;
    MoveRecord& operator=(const MoveRecord&) = delete;

    // Records, before the move takes it, the stage it is about to take (at TrashStage::aside with
    // the aside name). The record is replaced whole by a rename, so it reads as one stage or the
    // other; when it cannot be written it is removed and the move goes on unrecorded.
    void reach(TrashStage stage, const std::string& aside = {});

private:
    bool write_next();

    std::shared_ptr<RunRecords> run_;
    std::string name_;
    TrashRecord record_;
};

// For tests: called in the moving thread each time a move's record has taken a stage, right before
// the move takes it (a test ends the process there to leave what a crash at that stage leaves).
using StageHook = void (*)(TrashStage stage);
void set_stage_hook(StageHook hook);

}  // namespace brisklet::platform::trash_records
