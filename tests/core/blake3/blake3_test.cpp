#include "core/blake3/blake3.h"

#include "base/text.h"
#include "core/blake3/compress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace brisklet::blake3 {
// Names the path in test listings.
void PrintTo(Path path, std::ostream* os) { *os << path_name(path); }
}  // namespace brisklet::blake3

namespace {

using brisklet::blake3::Hasher;
using brisklet::blake3::Path;

std::string path_label(const ::testing::TestParamInfo<Path>& info) {
    std::string name = brisklet::blake3::path_name(info.param);
    std::erase(name, '.');
    return name;
}

// Runs each case on one code path; a path the CPU lacks is skipped with its name.
class Blake3PathTest : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        best_ = brisklet::blake3::active_path();
        if (!brisklet::blake3::force_path(GetParam()))
            GTEST_SKIP() << "this CPU lacks the " << brisklet::blake3::path_name(GetParam()) << " path";
    }
    void TearDown() override { brisklet::blake3::force_path(best_); }
    Path best_ = Path::portable;
};

INSTANTIATE_TEST_SUITE_P(Paths, Blake3PathTest,
                         ::testing::Values(Path::portable, Path::sse41, Path::avx2, Path::avx512), path_label);

// The paths with a many-input kernel of their own.
class Blake3KernelTest : public Blake3PathTest {};
INSTANTIATE_TEST_SUITE_P(Paths, Blake3KernelTest, ::testing::Values(Path::sse41, Path::avx2, Path::avx512),
                         path_label);

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 251);
    return v;
}

std::string hex_of(const Hasher& h, std::size_t len) {
    std::vector<std::uint8_t> out(len);
    h.finalize(out.data(), out.size());
    return brisklet::lower_hex(out);
}

// Feeds `data` in pieces whose sizes cycle through `pieces`.
std::string hash_in_pieces(const std::vector<std::uint8_t>& data, const std::vector<std::size_t>& pieces) {
    Hasher h;
    std::size_t at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
        std::size_t take = std::min(pieces[i % pieces.size()], data.size() - at);
        h.update(data.data() + at, take);
        at += take;
    }
    return hex_of(h, 32);
}

struct Vector {
    std::size_t len;
    std::string hex131;
};

std::vector<Vector> load_vectors() {
    std::ifstream in(BRISKLET_SOURCE_DIR "/tests/fixtures/blake3/vectors.txt");
    std::vector<Vector> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Vector v;
        fields >> v.len >> v.hex131;
        out.push_back(v);
    }
    return out;
}

TEST_P(Blake3PathTest, PublishedVectors) {
    const auto vectors = load_vectors();
    ASSERT_EQ(vectors.size(), 22u);
    for (const auto& v : vectors) {
        const auto input = pattern(v.len);
        Hasher h;
        h.update(input.data(), input.size());
        SCOPED_TRACE("length " + std::to_string(v.len));
        EXPECT_EQ(hex_of(h, 131), v.hex131);
        EXPECT_EQ(brisklet::lower_hex(h.finalize()), v.hex131.substr(0, 64));
        // Odd piece sizes cross block, chunk and subtree edges at different places.
        EXPECT_EQ(hash_in_pieces(input, {1, 63, 65, 1023, 4097}), v.hex131.substr(0, 64));
        EXPECT_EQ(hash_in_pieces(input, {2048 + 7, 64, 1}), v.hex131.substr(0, 64));
    }
}

// The many-input kernels against the portable one: every count from none to several whole groups
// of the widest path plus a tail, chunk and parent forms, and per-input counters whose low word
// wraps inside one group (inputs of 4 TiB and more).
TEST_P(Blake3KernelTest, ManyInputKernelAgreesWithPortable) {
    namespace d = brisklet::blake3::detail;
    d::HashManyFn kernel = GetParam() == Path::sse41  ? d::hash_many_sse41
                           : GetParam() == Path::avx2 ? d::hash_many_avx2
                                                      : d::hash_many_avx512;
    struct Case {
        std::size_t blocks;
        std::uint64_t counter;
        bool increment;
        std::uint8_t flags, start, end;
    };
    constexpr Case kCases[] = {
        {16, 0, true, 0, d::kChunkStart, d::kChunkEnd},
        {16, 0xFFFFFFF9u, true, 0, d::kChunkStart, d::kChunkEnd},
        {3, 0x1FFFFFFF0ull, true, 0, d::kChunkStart, 0},
        {1, 0, false, d::kParent, 0, 0},
    };
    const auto input = pattern(40 * 16 * 64 + 7);
    for (const auto& c : kCases) {
        for (std::size_t count = 0; count <= 40; ++count) {
            std::vector<const std::uint8_t*> inputs;
            // Unaligned, and a stride that is not the block count, as parents are laid out.
            for (std::size_t i = 0; i < count; ++i) inputs.push_back(input.data() + 7 + i * c.blocks * 64);
            std::vector<std::uint8_t> want(count * 32), got(count * 32, 0xAA);
            d::hash_many_portable(inputs.data(), count, c.blocks, d::kIv, c.counter, c.increment, c.flags, c.start,
                                  c.end, want.data());
            kernel(inputs.data(), count, c.blocks, d::kIv, c.counter, c.increment, c.flags, c.start, c.end,
                   got.data());
            EXPECT_EQ(got, want) << "blocks " << c.blocks << " counter " << c.counter << " count " << count;
        }
    }
}

TEST(Blake3Test, FinalizeLeavesTheHasherUsable) {
    const auto input = pattern(102400);
    Hasher h;
    h.update(input.data(), 5000);
    const auto early = h.finalize();
    EXPECT_EQ(h.finalize(), early);
    h.update(input.data() + 5000, input.size() - 5000);
    EXPECT_EQ(h.finalize(), brisklet::blake3::hash(input));
    h.reset();
    EXPECT_EQ(h.finalize(), brisklet::blake3::hash({}));
}

std::string b3sum_of(const std::vector<std::uint8_t>& data) {
    char name[] = "/tmp/blake3-test-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) return {};
    bool written = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ::close(fd);
    std::string out;
    if (written) {
        std::string cmd = std::string("b3sum --no-names ") + name;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[128] = {};
            if (std::fgets(buf, sizeof buf, p)) out = buf;
            ::pclose(p);
        }
    }
    ::unlink(name);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST_P(Blake3PathTest, RandomLengthsInRandomPiecesMatchB3sum) {
    if (std::system("b3sum --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum is not installed";
    std::mt19937_64 rng(20261213);
    for (int round = 0; round < 12; ++round) {
        std::size_t len = std::uniform_int_distribution<std::size_t>(0, 600 * 1024)(rng);
        // Several whole subtrees and a one-byte chunk; then, in one piece, two subtrees of the
        // largest size followed by groups of 16, 8, 4, 2 and 1 chunks, which each path hands down
        // to the next narrower one; then pieces of the size files are read in, with a last chunk
        // cut short.
        if (round == 0) len = 64 * 1024 * 3 + 1;
        if (round == 2) len = 5 * brisklet::blake3::kReadBytes + 3 * 1024 + 17;
        if (round == 1) len = 2 * 256 * 1024 + 31 * 1024 + 100;
        std::vector<std::uint8_t> data(len);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        std::vector<std::size_t> pieces;
        for (int i = 0; i < 5; ++i) pieces.push_back(std::uniform_int_distribution<std::size_t>(1, 70000)(rng));
        if (round == 1) pieces = {data.size()};
        if (round == 2) pieces = {brisklet::blake3::kReadBytes};
        const std::string want = b3sum_of(data);
        ASSERT_EQ(want.size(), 64u) << "b3sum gave no digest";
        EXPECT_EQ(hash_in_pieces(data, pieces), want) << "length " << len;
    }
}

}  // namespace
