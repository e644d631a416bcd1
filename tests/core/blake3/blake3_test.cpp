#include "core/blake3/blake3.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using brisklet::blake3::Hasher;
using brisklet::blake3::Path;

constexpr Path kPaths[] = {Path::portable, Path::sse41, Path::avx2};

// Restores the CPU's best path after a test forces another.
class Blake3Test : public ::testing::Test {
protected:
    void SetUp() override { best_ = brisklet::blake3::active_path(); }
    void TearDown() override { brisklet::blake3::force_path(best_); }
    Path best_ = Path::portable;
};

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 251);
    return v;
}

std::string hex_of(const Hasher& h, std::size_t len) {
    std::vector<std::uint8_t> out(len);
    h.finalize(out.data(), out.size());
    return brisklet::blake3::to_hex(out);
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

TEST_F(Blake3Test, PublishedVectorsOnEveryPath) {
    const auto vectors = load_vectors();
    ASSERT_EQ(vectors.size(), 22u);
    for (Path path : kPaths) {
        if (!brisklet::blake3::force_path(path)) {
            std::printf("this CPU lacks the %s path\n", brisklet::blake3::path_name(path));
            continue;
        }
        for (const auto& v : vectors) {
            const auto input = pattern(v.len);
            Hasher h;
            h.update(input.data(), input.size());
            SCOPED_TRACE(std::string(brisklet::blake3::path_name(path)) + " length " + std::to_string(v.len));
            EXPECT_EQ(hex_of(h, 131), v.hex131);
            EXPECT_EQ(brisklet::blake3::to_hex(h.finalize()), v.hex131.substr(0, 64));
            // Odd piece sizes cross block, chunk and subtree edges at different places.
            EXPECT_EQ(hash_in_pieces(input, {1, 63, 65, 1023, 4097}), v.hex131.substr(0, 64));
            EXPECT_EQ(hash_in_pieces(input, {2048 + 7, 64, 1}), v.hex131.substr(0, 64));
        }
    }
}

TEST_F(Blake3Test, FinalizeLeavesTheHasherUsable) {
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

TEST_F(Blake3Test, RandomLengthsInRandomPiecesMatchB3sum) {
    if (std::system("b3sum --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum is not installed";
    std::mt19937_64 rng(20261213);
    for (int round = 0; round < 12; ++round) {
        std::size_t len = std::uniform_int_distribution<std::size_t>(0, 600 * 1024)(rng);
        if (round == 0) len = 64 * 1024 * 3 + 1;  // several whole subtrees and a one-byte chunk
        std::vector<std::uint8_t> data(len);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        std::vector<std::size_t> pieces;
        for (int i = 0; i < 5; ++i) pieces.push_back(std::uniform_int_distribution<std::size_t>(1, 70000)(rng));
        const std::string want = b3sum_of(data);
        ASSERT_EQ(want.size(), 64u) << "b3sum gave no digest";
        for (Path path : kPaths) {
            if (!brisklet::blake3::force_path(path)) continue;
            EXPECT_EQ(hash_in_pieces(data, pieces), want)
                << brisklet::blake3::path_name(path) << " length " << len;
        }
    }
}

}  // namespace
