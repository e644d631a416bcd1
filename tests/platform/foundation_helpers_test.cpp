/*
 * Tests the platform helpers: the data folder under XDG_CONFIG_HOME, user and program identity,
 * base64 and data URLs, the clock, a registry-style store kept as a file in the data folder, and
 * atomic file writes and reads. ScopedConfigHome points XDG_CONFIG_HOME at a temporary folder, so
 * the data folder and the registry store both land there. Each registry test builds one before its
 * first registry call, so no test sees another's store.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "base/utf16.h"
#include "platform/clock.h"
#include "platform/data_dir.h"
#include "platform/encoding.h"
#include "platform/file_io.h"
#include "platform/identity.h"
#include "platform/registry.h"
#include "tests/support/temp_dir.h"

using namespace brisklet::platform;
namespace fs = std::filesystem;
using brisklet::testing::TempDir;
using brisklet::utf16le_from_utf8;

namespace {

// Points the data folder at a temporary folder for one test.
class ScopedConfigHome {
public:
    // Remembers the earlier value before overwriting it, so the destructor can put the environment
    // back as it was.
    explicit ScopedConfigHome(const fs::path& dir) {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~ScopedConfigHome() {
        // An empty old_ means the variable was unset before, so it is unset again rather than set
        // to an empty string.
        if (old_) setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }

private:
    std::optional<std::string> old_;
};

}  // namespace

TEST(DataDir, FollowsXdgAndCreatesNothing) {
    TempDir dir;
    ScopedConfigHome home(dir.path());
    // Asking for the paths only computes them; the check below shows that the Brisklet folder is
    // not created.
    EXPECT_EQ(app_data_dir(), dir.path() / "Brisklet");
    EXPECT_EQ(app_data_file("config.toml"), dir.path() / "Brisklet" / "config.toml");
    EXPECT_FALSE(fs::exists(dir.path() / "Brisklet"));

    // A relative value is ignored; the home folder's .config stands in, never a shared folder.
    setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    EXPECT_EQ(app_data_dir().filename(), "Brisklet");
    EXPECT_EQ(app_data_dir().parent_path().filename(), ".config");
}

TEST(Identity, UserAndImage) {
    // On this platform the user id text is the decimal uid.
    EXPECT_EQ(current_user_sid(), std::to_string(getuid()));
    EXPECT_EQ(process_user_sid(getpid()), std::to_string(getuid()));
    auto self = process_image_path(getpid());
    ASSERT_TRUE(self);
    EXPECT_TRUE(fs::exists(*self));
    EXPECT_FALSE(process_image_path(-5));
}

TEST(Identity, SameProgramImage) {
    TempDir dir;
    auto self = *process_image_path(getpid());
    fs::copy_file(self, dir / "copy");
    fs::copy_file(self, dir / "changed");
    {
        // Flips every bit of the byte at offset 100, so "changed" has the right size but different
        // bytes. A comparison by size alone would miss it.
        std::fstream f(dir / "changed", std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(100);
        char c = static_cast<char>(f.get());
        f.seekp(100);
        f.put(static_cast<char>(c ^ 0xff));
    }
    // A one-byte file differs in size from the program.
    std::ofstream(dir / "short") << "x";
    fs::create_directory(dir / "sub");

    EXPECT_TRUE(same_program_image(self, self));
    // The path through "sub/.." and "." names the same file, so it must compare equal.
    EXPECT_TRUE(same_program_image(dir / "copy", dir / "sub" / ".." / "." / "copy"));
    // A byte-for-byte copy at another path counts as the same image, so the comparison is by
    // content, not by path.
    EXPECT_TRUE(same_program_image(self, dir / "copy"));
    EXPECT_FALSE(same_program_image(self, dir / "short"));
    // A missing file never matches, not even itself.
    EXPECT_FALSE(same_program_image(dir / "nope", dir / "nope"));
    EXPECT_FALSE(same_program_image(self, dir / "changed"));
}

TEST(Encoding, Base64AndDataUrl) {
    struct Case {
        std::string_view in, want;
    };
    // One input byte gives two characters plus "==", and two bytes give three plus "=". "\xff\xfe"
    // gives "//4=", which shows the standard alphabet with '/'.
    constexpr Case kCases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
                               {"\xff\xfe", "//4="}};
    for (const auto& c : kCases) EXPECT_EQ(base64_encode(c.in), c.want) << c.in;
    // An empty payload still yields the full prefix with nothing after the comma.
    EXPECT_EQ(data_url("image/png", {}), "data:image/png;base64,");
    std::uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(data_url("image/webp", bytes), "data:image/webp;base64,AQID");
}

TEST(Clock, NowIsAfter2020) { EXPECT_GT(now_unix_seconds(), 1577836800u); }

TEST(Registry, StringValuesAndTypes) {
    TempDir dir;
    ScopedConfigHome home(dir.path());
    using namespace winreg;
    const char* key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    // The key does not exist until set_string creates it.
    EXPECT_FALSE(open_key(Root::current_user, key));
    ASSERT_TRUE(set_string(Root::current_user, key, "Brisklet", "/opt/brisklet --tray"));
    // Key paths match regardless of case, and so do value names ("brisklet" finds "Brisklet").
    // value_names reports the case the value was written with.
    auto k = open_key(Root::current_user, "software\\microsoft\\windows\\currentversion\\run");
    ASSERT_TRUE(k);
    EXPECT_EQ(query_string(*k, "", "brisklet"), "/opt/brisklet --tray");
    EXPECT_EQ(value_names(*k), std::vector<std::string>{"Brisklet"});

    // No terminating NUL: the whole text; an embedded NUL cuts; an odd last byte is dropped.
    auto units = utf16le_from_utf8("ab");
    ASSERT_TRUE(set_value(Root::current_user, key, "NoNul", ValueType::sz, units));
    EXPECT_EQ(query_string(*k, "", "NoNul"), "ab");
    // The bytes are 'a', then a NUL unit (0,0), then 'b', then a lone odd byte 'c'. Reading stops
    // at the NUL, which leaves "a".
    std::vector<std::uint8_t> embedded = {'a', 0, 0, 0, 'b', 0, 'c'};
    ASSERT_TRUE(set_value(Root::current_user, key, "Embedded", ValueType::expand_sz, embedded));
    EXPECT_EQ(query_string(*k, "", "Embedded"), "a");
    // The units 0x00,0xD8 form 0xD800, a high surrogate with no low one after it. It reads back as
    // U+FFFD (EF BF BD) followed by 'x'.
    std::vector<std::uint8_t> lone_surrogate = {0x00, 0xD8, 'x', 0};
    ASSERT_TRUE(set_value(Root::current_user, key, "Bad", ValueType::sz, lone_surrogate));
    EXPECT_EQ(query_string(*k, "", "Bad"), "\xEF\xBF\xBDx");

    // A number is not a string.
    ASSERT_TRUE(set_value(Root::current_user, key, "Num", ValueType::dword, {1, 0, 0, 0}));
    EXPECT_FALSE(query_string(*k, "", "Num"));
    // The raw bytes of a DWORD are still readable when the caller asks for that type.
    EXPECT_EQ(reg_get_value(*k, "", "Num", kTypeDword), (std::vector<std::uint8_t>{1, 0, 0, 0}));

    // Deletion matches the name regardless of case, just as lookup does.
    ASSERT_TRUE(delete_value(Root::current_user, key, "BRISKLET"));
    EXPECT_FALSE(query_string(*k, "", "Brisklet"));
    EXPECT_EQ(utf8_from_utf16le(utf16le_from_utf8("\xF0\x9F\x90\xB1 猫")), "\xF0\x9F\x90\xB1 猫");
}

TEST(Registry, ParentKeysOpenAndBadTextIsReplaced) {
    TempDir dir;
    ScopedConfigHome home(dir.path());
    using namespace winreg;
    ASSERT_TRUE(set_string(Root::local_machine, "SOFTWARE\\Vendor\\App", "Path", "/opt/app"));
    auto parent = open_key(Root::local_machine, "software");
    ASSERT_TRUE(parent);
    EXPECT_EQ(query_string(*parent, "Vendor\\App", "Path"), "/opt/app");
    EXPECT_TRUE(open_key(Root::local_machine, ""));
    // "soft" is only a prefix of "software"; a key name must match a whole component.
    EXPECT_FALSE(open_key(Root::local_machine, "soft"));
    // The two roots keep separate trees.
    EXPECT_FALSE(open_key(Root::current_user, "software"));

    // A bad lead byte, a cut-off sequence, an overlong form and a surrogate each give one U+FFFD;
    // the bytes after them are kept.
    struct Case {
        std::string_view in, want;
    };
    // Traced cases: C3 followed by '(' gives one U+FFFD. The cut-off E2 82 gives two. The overlong
    // C0 AF gives two. The surrogate ED A0 80 gives three. F4 90 80 80, which lies above U+10FFFF,
    // gives four. In every case the bytes that follow are kept.
    constexpr Case kCases[] = {{"\xC3(", "\xEF\xBF\xBD("},
                               {"a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
                               {"\xC0\xAFx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
                               {"\xED\xA0\x80!", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!"},
                               {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}};
    for (const auto& c : kCases) EXPECT_EQ(utf8_from_utf16le(utf16le_from_utf8(c.in)), c.want) << c.in;
}

// The store is a file in the data folder: damaged entries are values that cannot be read.
TEST(Registry, DamagedStoreEntriesReadAsAbsent) {
    TempDir dir;
    ScopedConfigHome home(dir.path());
    using namespace winreg;
    fs::create_directories(dir.path() / "Brisklet");
    // Value data is hex of UTF-16LE bytes, and the type must be a non-negative number. "61006200"
    // is 'a',0,'b',0, which reads as "ab". The other entries break the type or the hex.
    std::ofstream(dir.path() / "Brisklet" / "registry.json") << R"({"hkcu\\run": {
        "TypeText": {"type": "sz", "data": "6100"},
        "Negative": {"type": -1, "data": "6100"},
        "OddHex": {"type": 1, "data": "610"},
        "NotHex": {"type": 1, "data": "zz00"},
        "Good": {"type": 1, "data": "61006200"}}})";
    auto k = open_key(Root::current_user, "Run");
    ASSERT_TRUE(k);
    for (const char* name : {"TypeText", "Negative", "OddHex", "NotHex", "Missing"})
        EXPECT_FALSE(query_string(*k, "", name)) << name;
    EXPECT_EQ(query_string(*k, "", "good"), "ab");
}

// Subkeys keep the case they were first written with and are listed once; QWORDs need 8 bytes.
TEST(Registry, SubkeyNamesAndQwords) {
    TempDir dir;
    ScopedConfigHome home(dir.path());
    using namespace winreg;
    const std::string base = "Software\\Store\\webcam";
    // QWORD bytes are little-endian, so {1,2,0,0,0,0,0,0x80} reads as 0x8000000000000201.
    ASSERT_TRUE(set_value(Root::current_user, base + "\\Microsoft.WindowsCamera_8w", "LastUsedTimeStart", ValueType::qword,
                          {1, 2, 0, 0, 0, 0, 0, 0x80}));
    // The same subkey in other case is the existing one; this call writes a 3-byte value that
    // later reads as absent.
    ASSERT_TRUE(set_value(Root::current_user, "SOFTWARE\\STORE\\WEBCAM\\microsoft.windowscamera_8w", "Short",
                          ValueType::qword, {1, 2, 3}));
    ASSERT_TRUE(set_value(Root::current_user, base + "\\NonPackaged\\C:#app.exe", "X", ValueType::dword, {1, 0, 0, 0}));
    // "webcamX" shares a prefix with "webcam" but is a sibling, not a child, so it must not be
    // listed under it.
    ASSERT_TRUE(set_value(Root::current_user, base + "X\\Other", "X", ValueType::dword, {1, 0, 0, 0}));
    auto key = open_key(Root::current_user, "software\\store\\WEBCAM");
    ASSERT_TRUE(key);
    EXPECT_EQ(reg_subkey_names(*key), (std::vector<std::string>{"Microsoft.WindowsCamera_8w", "NonPackaged"}));
    auto np = open_key(Root::current_user, base + "\\nonpackaged");
    ASSERT_TRUE(np);
    EXPECT_EQ(reg_subkey_names(*np), std::vector<std::string>{"C:#app.exe"});
    EXPECT_TRUE(reg_subkey_names(*open_key(Root::current_user, base + "\\NonPackaged\\C:#app.exe")).empty());

    EXPECT_EQ(reg_get_qword(*key, "Microsoft.WindowsCamera_8w", "LastUsedTimeStart"), 0x8000000000000201ull);
    EXPECT_FALSE(reg_get_qword(*key, "Microsoft.WindowsCamera_8w", "Short"));
    EXPECT_FALSE(reg_get_qword(*np, "C:#app.exe", "X")) << "a DWORD is not a QWORD";
    EXPECT_FALSE(reg_get_qword(*key, "Microsoft.WindowsCamera_8w", "Missing"));
}

TEST(FileIo, AtomicWriteAndReadOutcomes) {
    TempDir dir;
    auto target = dir / "a" / "b" / "state.json";
    // Missing parent folders a/b are created by the write.
    ASSERT_TRUE(write_file_atomically(target, "{}").ok());
    EXPECT_EQ(read_file(target), "{}");
    // Exactly one entry remains, so no temporary file is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a" / "b"), fs::directory_iterator()), 1)
        << "only the file written";
    auto missing = read_file_checked(dir / "nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
    auto folder = read_file_checked(dir / "a");
    ASSERT_FALSE(folder.ok());
    // Reading a folder fails with an error other than ENOENT, which keeps "missing" apart from
    // "unreadable".
    EXPECT_NE(folder.error().code, ENOENT);
}
