#pragma once

#include <memory>
#include <string>

// The records of moves into the trash under way (see platform/trash_record.h), as the moves write
// them: in the data folder's records folder, beside a lock file that this run holds for as long as
// it runs, so that a sweep by another copy of the program leaves this run's records alone.
namespace brisklet::platform::trash_records {

struct RunRecords;

// One move's record, written when made and removed when destroyed. Where no record can be kept
// (no data folder of this user, a records folder that is not its own) the move goes unrecorded.
class MoveRecord {
public:
    // `trash` is the trash folder (open), `trash_path` its path, `written` the info file's text.
    MoveRecord(int trash, const std::string& trash_path, const std::string& entry, const std::string& written);
    ~MoveRecord();
    MoveRecord(const MoveRecord&) = delete;
    MoveRecord& operator=(const MoveRecord&) = delete;

private:
    std::shared_ptr<RunRecords> run_;
    std::string name_;
};

}  // namespace brisklet::platform::trash_records
