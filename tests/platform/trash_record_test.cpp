// The record of a move into the trash under way is read back exactly, and nothing else is taken
// for one: whatever a record says can only name one entry of one trash folder, one place of the
// item, and an aside name of the program's own at the aside stage alone.
#include "platform/trash_record.h"

#include <gtest/gtest.h>

#include <string>

namespace brisklet::platform {
namespace {

// A record in the link stage with every field filled, including a percent-escaped info text and a
// place with non-ASCII bytes; it is the valid base for the round trips and for the refused
// variants.
TrashRecord sample() {
    return TrashRecord{"/home/u/.local/share/Trash",
                       2049,
                       1234567,
                       "report 2.odt",
                       "[Trash Info]\nPath=/home/u/%C3%A9t%C3%A9/report%202.odt\nDeletionDate=2026-01-02T03:04:05\n",
                       TrashStage::link,
                       "/home/u/\xc3\xa9t\xc3\xa9/report 2.odt",
                       99,
                       {}};
}

TEST(TrashRecord, WhatIsWrittenReadsBackTheSame) {
    const TrashRecord record = sample();
    // Format then parse must give back a record equal in every field.
    const auto again = parse_trash_record(format_trash_record(record));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, record);
    // Odd bytes in every field survive the trip.
    TrashRecord odd = record;
    // Newlines, '=' and '%' inside values would break the key=value lines if written raw, so
    // formatting has to escape them and parsing has to undo it exactly.
    odd.trash = "/mnt/a=b\n%c";
    odd.entry = "x=%25\xc3\xa9";
    odd.written = "[Trash Info]\nPath=a%0Ab\n\n=\n";
    odd.place = "/mnt/a=b\n%c/x=%25";
    const auto back = parse_trash_record(format_trash_record(odd));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, odd);
    // Every stage, the aside one with its name.
    for (const TrashStage stage : {TrashStage::info, TrashStage::link, TrashStage::aside, TrashStage::done}) {
        TrashRecord staged = record;
        staged.stage = stage;
        // The aside stage is accepted only with a name carrying kTrashAsidePrefix, so one is
        // supplied here; every other stage keeps the aside name empty.
        if (stage == TrashStage::aside) staged.aside = std::string(kTrashAsidePrefix) + "0123456789abcdef";
        const auto read = parse_trash_record(format_trash_record(staged));
        ASSERT_TRUE(read) << static_cast<int>(stage);
        EXPECT_EQ(*read, staged);
    }
}

TEST(TrashRecord, AnythingButExactlyARecordIsRefused) {
    const std::string good = format_trash_record(sample());
    // Replaces the value of one key=... line of the good record and keeps every other line, so
    // each case differs from a valid record in a single field.
    const auto with_line = [&](const std::string& key, const std::string& value) {
        std::string out;
        std::size_t at = 0;
        while (at < good.size()) {
            const std::size_t end = good.find('\n', at);
            // The good record ends in a newline, so every find here succeeds and the loop stops
            // exactly at the end.
            const std::string line = good.substr(at, end - at);
            out += line.starts_with(key + "=") ? key + "=" + value : line;
            out += '\n';
            at = end + 1;
        }
        return out;
    };
    struct Case {
        const char* what;
        std::string text;
    };
    // Values are checked after unescaping: %00, %2F and %0A are refused just as a raw NUL, slash
    // or control byte would be, and a short or non-hex escape is refused. Structure counts too: a
    // repeated, unknown or missing field, a last line without its newline, a line with no '=', and
    // text over kTrashRecordMaxBytes each make the whole text refused.
    const Case cases[] = {
        {"an entry with a NUL", with_line("entry", "thesis.odt%00")},
        {"an entry that climbs", with_line("entry", "..")},
        {"an entry that is the folder", with_line("entry", ".")},
        {"an entry with a slash", with_line("entry", "..%2F..%2Fthesis.odt")},
        {"an entry with a plain slash", with_line("entry", "a/b")},
        {"an entry with a control byte", with_line("entry", "a%0Ab")},
        {"an empty entry", with_line("entry", "")},
        {"an entry too long for a name", with_line("entry", std::string(256, 'a'))},
        {"a relative trash", with_line("trash", "Trash")},
        {"a trash with a NUL", with_line("trash", "/home/u%00/x")},
        {"an escape cut short", with_line("trash", "/home/u%4")},
        {"an escape that is no number", with_line("trash", "/home/u%zz")},
        {"no number for the device", with_line("device", "sda1")},
        {"a signed inode", with_line("inode", "-1")},
        {"a device past 64 bits", with_line("device", "18446744073709551616")},
        {"written text that is no info file", with_line("written", "Path=/x")},
        {"written text with a NUL", with_line("written", "%5BTrash%20Info%5D%0A%00")},
        {"another format", with_line("format", "3")},
        {"a format of two digits", with_line("format", "02")},
        {"a stage of no move", with_line("stage", "moved")},
        {"a relative place", with_line("place", "home/u/report.odt")},
        {"a place ending in a folder", with_line("place", "/home/u/")},
        {"a place that climbs", with_line("place", "/home/u/..")},
        {"a place with a NUL", with_line("place", "/home/u%00/x")},
        {"an aside name before its stage", with_line("aside", ".brisklet-aside-00aa")},
        {"an aside stage without its name", with_line("stage", "aside")},
        {"an item of no number", with_line("item", "x")},
        {"a field twice", good + "entry=other\n"},
        {"a field of no record", good + "info=/x/y.trashinfo\n"},
        {"a field missing", good.substr(good.find('\n') + 1)},
        {"the last line cut", good.substr(0, good.size() - 1)},
        {"a line without a value", good + "entry\n"},
        {"the old record of paths", "info=/h/.local/share/Trash/info/x.trashinfo\nfile=/h/.local/share/Trash/files/x\n"},
        {"the record without stages",
         "trash=/home/u/.local/share/Trash\ndevice=2049\ninode=1234567\nentry=x\nwritten=%5BTrash%20Info%5D%0A\n"},
        {"nothing", ""},
        {"too large", with_line("written", "%5BTrash%20Info%5D%0A" + std::string(kTrashRecordMaxBytes, 'a'))},
    };
    // Every case must parse to nothing, tested as false.
    for (const Case& c : cases) EXPECT_FALSE(parse_trash_record(c.text)) << c.what;
}

TEST(TrashRecord, AnEntryIsOneNameOfAFolder) {
    // An entry is one path component: dots other than "." and "..", spaces, colons and non-ASCII
    // bytes pass, while empty, a slash, a NUL, DEL or a tab fail.
    for (const char* name : {"a", "a.b", "...", "é", " x ", "a:b"}) EXPECT_TRUE(is_single_entry_name(name)) << name;
    // The NUL name is built with an explicit length of 3, since a C string would end at the NUL.
    for (const std::string name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("a\0b", 3), std::string("\x7f"), std::string("tab\t")})
        EXPECT_FALSE(is_single_entry_name(name)) << name;
}

}  // namespace
}  // namespace brisklet::platform
