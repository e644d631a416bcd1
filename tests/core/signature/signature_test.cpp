/*
 * Tests how signature verdicts are formed and stored. classify maps result codes to trust classes,
 * and Signature converts to and from JSON. check_signatures and check_path turn a TrustProvider's
 * answers into one verdict per path. autostart::check_item_signatures makes items naming the same
 * exact program share one check. FakeProvider answers from tables and counts verify calls, so
 * tests can see the revocation retry and the sharing. The dpkg tests need root and dpkg-deb: they
 * install a real package into a private root and check that its files, and links to them, verify
 * as catalogued.
 */
#include "core/signature/signature.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "core/autostart/check.h"
#include "core/json_record.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet;
using namespace brisklet::signature;
using brisklet::autostart::AutostartItem;
using brisklet::testing::TempDir;
using brisklet::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Answers from tables: per path the codes of the attempts with and without revocation checks, and
// whether a catalog lists the file. Counts every verification.
class FakeProvider final : public TrustProvider {
public:
    // Codes for one path. with_revocation answers the attempt with revocation checks and reports
    // signer. without answers the attempt without them and reports second_signer. Both default to
    // kNoSignature.
    struct Answer {
        std::uint32_t with_revocation = kNoSignature;
        std::uint32_t without = kNoSignature;
        std::optional<std::string> signer;
        std::optional<std::string> second_signer;
    };
    // embedded answers plain file subjects. catalog answers catalog-member subjects and also
    // decides which paths find_catalog lists.
    std::map<std::string, Answer> embedded, catalog;
    // Atomic, so the count stays exact if verify is called from more than one thread.
    std::atomic<int> verifications{0};

    TrustAttempt verify(const TrustSubject& s, bool revocation) override {
        ++verifications;
        // A subject marked as a catalog member is looked up in catalog; any other subject is
        // looked up in embedded.
        auto& table = s.member ? catalog : embedded;
        auto it = table.find(s.path);
        if (it == table.end()) return {kNoSignature, std::nullopt};
        const Answer& a = it->second;
        // The signer returned shows which attempt produced an answer, because the attempt without
        // revocation reports second_signer.
        if (revocation) return {a.with_revocation, a.signer};
        return {a.without, a.second_signer};
    }
    std::optional<CatalogMember> find_catalog(const std::string& path) override {
        if (!catalog.contains(path)) return std::nullopt;
        // Every listed path gets the same catalog name and hash; only whether the path is listed
        // matters here.
        return CatalogMember{"cat", "AB", path};
    }
};

// Parse and read errors both become nullopt, so each case compares against a single optional.
std::optional<Signature> read(std::string_view text) {
    auto parsed = parse_json_text(text);
    if (!parsed.ok()) return std::nullopt;
    auto r = read_signature(JsonRecordReader(parsed->value, &parsed->source, ""));
    if (!r.ok()) return std::nullopt;
    return r.take_value();
}

}  // namespace

TEST(Signature, ClassifiesResultCodes) {
    struct Case {
        std::uint32_t code;
        TrustClass cls;
    } cases[] = {{0, TrustClass::valid},
                 {0x80096010, TrustClass::tampered},    {0x80091007, TrustClass::tampered},
                 {0x80092010, TrustClass::revoked},     {0x800B010C, TrustClass::revoked},
                 {0x800B0101, TrustClass::expired},     {0x800B0004, TrustClass::untrusted},
                 {0x800B0109, TrustClass::untrusted},   {0x800B010A, TrustClass::untrusted},
                 {0x800B010D, TrustClass::untrusted},   {0x800B0111, TrustClass::untrusted},
                 {0x800B0112, TrustClass::untrusted},   {0x800B0100, TrustClass::unsigned_},
                 {0x800B0001, TrustClass::unsigned_},   {0x800B0003, TrustClass::unsigned_},
                 {0x80092012, TrustClass::revocation_unknown}, {0x80092013, TrustClass::revocation_unknown},
                 {0x800B010E, TrustClass::revocation_unknown}, {0x80070002, TrustClass::no_verdict},
                 {0x80071234, TrustClass::no_verdict},  {0x80090001, TrustClass::other},
                 {1, TrustClass::other}};
    // The code is printed in hex on failure so it can be matched against the table.
    for (const auto& c : cases) EXPECT_EQ(classify(c.code), c.cls) << std::hex << c.code;
}

TEST(Signature, JsonBothWays) {
    // Keys come out in a fixed order. An invalid verdict writes a missing signer as null, while
    // unsigned writes only its state.
    EXPECT_EQ(Signature::valid("Vendor", false).to_ordered_json().dump(),
              R"({"state":"valid","signer":"Vendor","catalog":false})");
    EXPECT_EQ(Signature::unsigned_file().to_ordered_json().dump(), R"({"state":"unsigned"})");
    EXPECT_EQ(Signature::invalid(InvalidReason::expired, std::nullopt).to_ordered_json().dump(),
              R"({"state":"invalid","reason":"expired","signer":null})");
    struct Case {
        std::string_view text;
        std::optional<Signature> read;
    } cases[] = {
        {R"({"state": "valid", "catalog": true})", Signature::valid(std::nullopt, true)},
        {R"({"state": "valid", "signer": "A", "catalog": false, "x": 1})", Signature::valid("A", false)},
        {R"({"state": "valid"})", std::nullopt},
        {R"({"state": "valid", "catalog": "yes"})", std::nullopt},
        {R"({"state": "signed"})", std::nullopt},
        {R"({"reason": "other"})", std::nullopt},
        {R"({"state": "unsigned", "reason": 5})", Signature::unsigned_file()},
        {R"({"state": "invalid", "reason": "revoked", "signer": null})", Signature::invalid(InvalidReason::revoked, std::nullopt)},
        {R"({"state": "invalid", "reason": "stale"})", std::nullopt},
        {R"({"state": "valid", "catalog": true, "catalog": false})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.text), c.read) << c.text;
}

TEST(Signature, VerdictsPerPathAndTheRevocationRetry) {
    TempDir dir;
    FakeProvider p;
    auto file = [&](const char* name) {
        write_file(dir / name, name);
        return (dir / name).string();
    };
    std::string good = file("good"), offline = file("offline"), expired = file("expired"), win32 = file("win32"),
                catalogued = file("catalogued"), cat_offline = file("cat_offline"), plain = file("plain");
    // Each entry lists the code for the revocation attempt, the code for the attempt without it,
    // and the two signers.
    p.embedded[good] = {0, 0, " Vendor Ltd \n", std::nullopt};
    // Both attempts return kRevocationOffline, yet the verdict is valid with the first signer
    // (out[1]).
    p.embedded[offline] = {kRevocationOffline, kRevocationOffline, "First", std::nullopt};
    // The expired code from the revocation attempt becomes the verdict, with that attempt's
    // signer, even though the attempt without revocation would return 0.
    p.embedded[expired] = {kExpired, 0, "Claimed", std::nullopt};
    // This code yields no verdict, so out[3] is nullopt.
    p.embedded[win32] = {0x80070005, 0, std::nullopt, std::nullopt};
    p.catalog[catalogued] = {0, 0, "Catalog Signer", std::nullopt};
    // A catalog member whose revocation status stays unknown comes out unsigned, not valid
    // (out[5]).
    p.catalog[cat_offline] = {kRevocationOffline, kRevocationOffline, "X", std::nullopt};
    // A directory and a path that does not exist both give nullopt (out[7], out[8]). An existing
    // file the provider does not know is unsigned (out[6]).
    fs::create_directories(dir / "folder");

    auto out = check_signatures(p, {good, offline, expired, win32, catalogued, cat_offline, plain,
                                    (dir / "folder").string(), (dir / "deleted").string()});
    // The fake hands the signer through as given; trimming is the real provider's reading.
    EXPECT_EQ(out[0], Signature::valid(" Vendor Ltd \n", false));
    EXPECT_EQ(out[1], Signature::valid("First", false));  // still unknown after the retry: valid, first signer
    EXPECT_EQ(out[2], Signature::invalid(InvalidReason::expired, "Claimed"));
    EXPECT_EQ(out[3], std::nullopt);
    EXPECT_EQ(out[4], Signature::valid("Catalog Signer", true));
    EXPECT_EQ(out[5], Signature::unsigned_file());  // revocation unknown counts only for embedded signatures
    EXPECT_EQ(out[6], Signature::unsigned_file());
    EXPECT_EQ(out[7], std::nullopt);
    EXPECT_EQ(out[8], std::nullopt);
    // signer_name trims tabs, spaces and line breaks from both ends, and a name of only white
    // space becomes nullopt.
    EXPECT_EQ(signer_name(" \t Name \r\n"), "Name");
    EXPECT_EQ(signer_name("  "), std::nullopt);
}

TEST(Signature, ItemsShareOneCheckPerExactProgram) {
    TempDir dir;
    // Paths that differ only in case are distinct programs, so each gets its own check and its own
    // verdict.
    write_file(dir / "app", "lower");
    write_file(dir / "App", "upper");
    FakeProvider p;
    p.embedded[(dir / "app").string()] = {0, 0, "Lower", std::nullopt};
    p.embedded[(dir / "App").string()] = {kBadDigest, 0, "Upper", std::nullopt};
    auto item = [](std::optional<std::string> program, bool exists) {
        AutostartItem i;
        i.program = std::move(program);
        i.program_exists = exists;
        return i;
    };
    // Items in order: the two programs, an item without a program, "app" flagged as missing, a
    // path that does not exist, and "app" again. The item flagged missing shares the checked
    // verdict for the same path, while the nonexistent path gets nullopt.
    std::vector<AutostartItem> items{item((dir / "app").string(), true), item((dir / "App").string(), true),
                                     item(std::nullopt, false), item((dir / "app").string(), false),
                                     item((dir / "gone").string(), false), item((dir / "app").string(), true)};
    auto out = autostart::check_item_signatures(items, p);
    ASSERT_EQ(out.size(), items.size());
    EXPECT_EQ(out[0], Signature::valid("Lower", false));
    EXPECT_EQ(out[1], Signature::invalid(InvalidReason::tampered, "Upper"));  // not the verdict of "app"
    EXPECT_EQ(out[2], std::nullopt);
    EXPECT_EQ(out[3], out[0]);  // shares the checked program's verdict
    EXPECT_EQ(out[4], std::nullopt);
    EXPECT_EQ(out[5], out[0]);
    // One verify per distinct existing program: the repeated "app" items reuse the first result
    // instead of calling the provider again.
    EXPECT_EQ(p.verifications.load(), 2);
    EXPECT_TRUE(autostart::check_item_signatures({}, p).empty());
}

// A package built with dpkg-deb and installed into a root of the test's own.
TEST(DpkgSignatures, InstalledFilesAreCatalogued) {
    // Installing into a private root needs both root rights and dpkg-deb, so without either the
    // test is skipped.
    if (geteuid() != 0 || system("command -v dpkg-deb >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs root and dpkg-deb to install a package into a private root";
    }
    TempDir dir;
    fs::path pkg = dir / "pkg";
    write_file(pkg / "DEBIAN/control",
          "Package: brisklet-probe\nVersion: 1.0\nArchitecture: all\nMaintainer: Probe Maker <probe@example.org>\n"
          "Description: probe\n");
    write_file(pkg / "usr/bin/probe-tool", "#!/bin/sh\necho probe\n");
    fs::create_symlink("probe-tool", pkg / "usr/bin/probe-link");  // as python3 -> python3.11
    fs::path root = dir / "root";
    // The private root gets the dpkg database folders and an empty status file before dpkg
    // installs into it.
    for (const char* d : {"var/lib/dpkg/info", "var/lib/dpkg/updates"}) fs::create_directories(root / d);
    write_file(root / "var/lib/dpkg/status", "");
    // Builds the package with root ownership, then installs it into the private root instead of
    // the system.
    std::string cmd = "cd '" + dir.path().string() + "' && dpkg-deb --root-owner-group --build pkg probe.deb >/dev/null 2>&1"
                      " && dpkg --root='" + root.string() + "' --force-script-chrootless --force-not-root"
                      " -i probe.deb >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    // Added after installing: an unpackaged file, a link to the packaged link, a link to that
    // unpackaged file, and a dangling link.
    write_file(root / "opt/stray", "not packaged");
    fs::create_symlink("../usr/bin/probe-link", root / "opt/to-packaged");
    fs::create_symlink("stray", root / "opt/to-stray");
    fs::create_symlink("gone", root / "opt/dangling");

    std::string tool = (root / "usr/bin/probe-tool").string();
    {
        // Scoped, so this provider is gone before the packaged file is changed below and a new
        // provider is created.
        auto provider = dpkg_provider(root);
        // Links are judged by the file they lead to, whoever made the link.
        struct Case {
            fs::path path;
            std::optional<Signature> verdict;
        } cases[] = {
            {root / "usr/bin/probe-tool", Signature::valid("Probe Maker", true)},
            {root / "usr/bin/probe-link", Signature::valid("Probe Maker", true)},
            {root / "opt/to-packaged", Signature::valid("Probe Maker", true)},
            {root / "opt/stray", Signature::unsigned_file()},
            {root / "opt/to-stray", Signature::unsigned_file()},
            {root / "opt/dangling", std::nullopt},
        };
        std::vector<std::string> paths;
        for (const auto& c : cases) paths.push_back(c.path.string());
        auto out = check_signatures(*provider, paths);
        for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out[i], cases[i].verdict) << paths[i];
    }
    // The changed content no longer matches what dpkg recorded, which dpkg --verify reports. The
    // new provider then rates the file unsigned instead of valid.
    write_file(root / "usr/bin/probe-tool", "#!/bin/sh\necho changed\n");
    std::string verify = "dpkg --root='" + root.string() + "' --verify brisklet-probe 2>/dev/null | grep -q probe-tool";
    EXPECT_EQ(system(verify.c_str()), 0) << "dpkg --verify should report the changed file";
    auto provider = dpkg_provider(root);
    EXPECT_EQ(check_path(*provider, tool), Signature::unsigned_file());
}

TEST(DpkgSignatures, ThisMachinesPackageManager) {
    // Requires dpkg and its own md5sums list; on any other system the test is skipped.
    if (!fs::exists("/usr/bin/dpkg") || !fs::exists("/var/lib/dpkg/info/dpkg.md5sums")) {
        GTEST_SKIP() << "not a Debian system";
    }
    auto provider = dpkg_provider();
    auto out = check_signatures(*provider, {"/usr/bin/dpkg", "/bin/dpkg"});
    ASSERT_TRUE(out[0].has_value());
    EXPECT_EQ(out[0]->state, Signature::State::valid);
    EXPECT_TRUE(out[0]->catalog);
    EXPECT_TRUE(out[0]->signer.has_value());
    // On a merged-/usr system /bin/dpkg reaches the same file as /usr/bin/dpkg, so the two
    // verdicts must match.
    EXPECT_EQ(out[1], out[0]);  // the merged-/usr alias
    // A packaged link (python3 -> python3.X) verifies as the packaged file it leads to.
    std::error_code ec;
    // This part runs only when python3 is a symbolic link on this machine.
    if (fs::is_symlink("/usr/bin/python3", ec)) {
        auto python = check_path(*provider, "/usr/bin/python3");
        ASSERT_TRUE(python.has_value());
        EXPECT_EQ(python->state, Signature::State::valid);
    }
}
