#pragma once

// A FUSE file system served by a thread of the test's own, the way a drive behaves whose folders
// answer but whose files' reads hang: its root lists its files and every look-up, attribute and
// open answers at once, but no read of a file ever gets an answer. Ending it aborts the
// connection, so that every read held fails and its thread comes back. Mount it only inside a
// mount namespace of the test's own (tests/support/private_mounts.h).
//
// Served from a backing file instead (serve), its one file's reads are answered from that file,
// unless the test holds those of its own process (hold_own_reads): other processes, such as a
// daemon that reads the file, are still answered, and so is a read of the file's first bytes.
// Held reads are answered once the test lets them go (answer_own_reads).

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace brisklet::testing {

class HangingFuse {
public:
    HangingFuse() = default;
    HangingFuse(const HangingFuse&) = delete;
    HangingFuse& operator=(const HangingFuse&) = delete;
    ~HangingFuse() { end(); }

    // Mounts at `mount_point` (an empty folder) a root holding `names`, files of `size` bytes each.
    bool mount(const std::string& mount_point, std::vector<std::string> names, std::uint64_t size) {
        names_ = std::move(names);
        size_ = size;
        mount_point_ = mount_point;
        fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) return false;
        const std::string options =
            "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
        if (::mount("hanging", mount_point.c_str(), "fuse.hanging", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        mounted_ = true;
        server_ = std::thread([this] { serve(); });
        return true;
    }

    // Mounts at `mount_point` a root holding `name`, whose bytes are those of the file `backing`.
    bool serve(const std::string& mount_point, const std::string& name, const std::string& backing) {
        backing_ = ::open(backing.c_str(), O_RDONLY | O_CLOEXEC);
        if (backing_ < 0) return false;
        const off_t size = ::lseek(backing_, 0, SEEK_END);
        return size >= 0 && mount(mount_point, {name}, static_cast<std::uint64_t>(size));
    }
    // Reads of the served file by this process's threads, past its first bytes, are held from now on.
    void hold_own_reads() {
        answer_ = false;
        hold_own_ = true;
    }
    // Answers the reads held and holds no more.
    void answer_own_reads() { answer_ = true; }

    // Reads asked for and never answered.
    std::size_t reads_held() const { return reads_held_.load(); }

    // Ends the server: the connection is aborted (every read held fails) and the mount detached.
    void end() {
        stop_ = true;
        if (server_.joinable()) server_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
        mounted_ = false;
        if (backing_ >= 0) ::close(backing_);
        backing_ = -1;
    }

private:
    static constexpr std::uint64_t kRoot = FUSE_ROOT_ID;

    fuse_attr attr_of(std::uint64_t node) const {
        fuse_attr attr{};
        attr.ino = node;
        attr.mtime = attr.ctime = attr.atime = static_cast<std::uint64_t>(std::time(nullptr));
        attr.blksize = 4096;
        if (node == kRoot) {
            attr.mode = 040755;
            attr.nlink = 2;
        } else {
            attr.mode = 0100644;
            attr.nlink = 1;
            attr.size = size_;
            attr.blocks = (size_ + 511) / 512;
        }
        return attr;
    }

    void reply(const fuse_in_header& in, const void* body, std::size_t size, int error = 0) {
        std::vector<char> out(sizeof(fuse_out_header) + size);
        fuse_out_header header{};
        header.len = static_cast<std::uint32_t>(out.size());
        header.error = -error;
        header.unique = in.unique;
        std::memcpy(out.data(), &header, sizeof header);
        if (size) std::memcpy(out.data() + sizeof header, body, size);
        [[maybe_unused]] const ssize_t written = ::write(fd_, out.data(), out.size());
    }

    void list(const fuse_in_header& in, const fuse_read_in& read) {
        std::vector<char> out;
        for (std::size_t i = read.offset; i < names_.size(); ++i) {
            const std::string& name = names_[i];
            const std::size_t entry = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
            if (out.size() + entry > read.size) break;
            std::vector<char> bytes(entry, 0);
            fuse_dirent dirent{};
            dirent.ino = i + 2;
            dirent.off = i + 1;
            dirent.namelen = static_cast<std::uint32_t>(name.size());
            dirent.type = DT_REG;
            std::memcpy(bytes.data(), &dirent, FUSE_NAME_OFFSET);
            std::memcpy(bytes.data() + FUSE_NAME_OFFSET, name.data(), name.size());
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        reply(in, out.data(), out.size());
    }

    void answer_read(const fuse_in_header& in, const fuse_read_in& read) {
        std::vector<char> bytes(read.size);
        const ssize_t got = ::pread(backing_, bytes.data(), bytes.size(), static_cast<off_t>(read.offset));
        if (got < 0) return reply(in, nullptr, 0, EIO);
        reply(in, bytes.data(), static_cast<std::size_t>(got));
    }

    void serve() {
        std::vector<char> buffer((1u << 20) + 4096);
        while (!stop_) {
            if (answer_ && hold_own_) {
                hold_own_ = false;
                for (const auto& [in, read] : held_) answer_read(in, read);
                held_.clear();
            }
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;
                return;
            }
            if (static_cast<std::size_t>(got) < sizeof(fuse_in_header)) continue;
            fuse_in_header in;
            std::memcpy(&in, buffer.data(), sizeof in);
            const char* arg = buffer.data() + sizeof in;
            switch (in.opcode) {
                case FUSE_INIT: {
                    fuse_init_in init;
                    std::memcpy(&init, arg, sizeof init);
                    fuse_init_out out{};
                    out.major = FUSE_KERNEL_VERSION;
                    out.minor = FUSE_KERNEL_MINOR_VERSION;
                    out.max_readahead = init.max_readahead;
                    out.max_background = 16;
                    out.congestion_threshold = 12;
                    out.max_write = 1u << 16;
                    out.time_gran = 1;
                    reply(in, &out, sizeof out);
                    break;
                }
                case FUSE_LOOKUP: {
                    const std::string name(arg);
                    std::size_t i = 0;
                    while (in.nodeid == kRoot && i < names_.size() && names_[i] != name) ++i;
                    if (in.nodeid != kRoot || i == names_.size()) {
                        reply(in, nullptr, 0, ENOENT);
                        break;
                    }
                    fuse_entry_out out{};
                    out.nodeid = i + 2;
                    out.entry_valid = out.attr_valid = 60;
                    out.attr = attr_of(out.nodeid);
                    reply(in, &out, sizeof out);
                    break;
                }
                case FUSE_GETATTR: {
                    fuse_attr_out out{};
                    out.attr_valid = 60;
                    out.attr = attr_of(in.nodeid);
                    reply(in, &out, sizeof out);
                    break;
                }
                case FUSE_OPEN:
                case FUSE_OPENDIR: {
                    fuse_open_out out{};
                    out.fh = 1;
                    if (in.opcode == FUSE_OPEN) out.open_flags = FOPEN_DIRECT_IO;
                    reply(in, &out, sizeof out);
                    break;
                }
                case FUSE_READDIR: {
                    fuse_read_in read;
                    std::memcpy(&read, arg, sizeof read);
                    list(in, read);
                    break;
                }
                case FUSE_READ: {
                    fuse_read_in read;
                    std::memcpy(&read, arg, sizeof read);
                    const bool own = ::access(("/proc/self/task/" + std::to_string(in.pid)).c_str(), F_OK) == 0;
                    if (backing_ >= 0 && !(hold_own_ && own && read.offset > 0)) {
                        answer_read(in, read);
                    } else {
                        ++reads_held_;  // answered only once let go, if served from a file
                        held_.push_back({in, read});
                    }
                    break;
                }
                case FUSE_STATFS: {
                    fuse_statfs_out out{};
                    out.st.bsize = out.st.frsize = 4096;
                    out.st.namelen = 255;
                    reply(in, &out, sizeof out);
                    break;
                }
                case FUSE_RELEASE:
                case FUSE_RELEASEDIR:
                case FUSE_FLUSH:
                    reply(in, nullptr, 0);
                    break;
                case FUSE_FORGET:
                case FUSE_BATCH_FORGET:
                case FUSE_INTERRUPT:
                    break;
                default:
                    reply(in, nullptr, 0, ENOSYS);
                    break;
            }
        }
    }

    std::vector<std::string> names_;
    std::uint64_t size_ = 0;
    std::string mount_point_;
    int fd_ = -1;
    bool mounted_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> reads_held_{0};
    int backing_ = -1;
    std::atomic<bool> hold_own_{false};
    std::atomic<bool> answer_{false};
    std::vector<std::pair<fuse_in_header, fuse_read_in>> held_;
    std::thread server_;
};

}  // namespace brisklet::testing
