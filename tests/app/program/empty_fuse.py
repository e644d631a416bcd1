#!/usr/bin/python3
"""A FUSE daemon serving one empty folder, mounted with the source name it is given, as it is
given (a relative name, "host:"): the kernel's FUSE protocol spoken over /dev/fuse directly, so
that no FUSE library rewrites the name. Needs root.

Run as: empty_fuse.py <source> <mount point>; it serves until the mount is taken away."""
import ctypes
import errno
import os
import struct
import sys

HEADER_IN = struct.Struct("<IIQQIIII")  # len, opcode, unique, nodeid, uid, gid, pid, padding
HEADER_OUT = struct.Struct("<IiQ")  # len, error, unique
LOOKUP, FORGET, GETATTR, STATFS, INIT, OPENDIR, READDIR, RELEASEDIR, DESTROY, BATCH_FORGET, INTERRUPT = (
    1, 2, 3, 17, 26, 27, 28, 29, 38, 42, 36)
NO_REPLY = (FORGET, BATCH_FORGET, INTERRUPT)
ROOT = 1


def folder_attr():
    # ino, size, blocks, atime, mtime, ctime, their nanoseconds, mode, nlink, uid, gid, rdev,
    # blksize, flags
    return struct.pack("<QQQQQQIIIIIIIIII", ROOT, 0, 0, 0, 0, 0, 0, 0, 0, 0o40755, 2, 0, 0, 0, 4096, 0)


def answer(opcode, nodeid, body):
    """The reply's error and payload."""
    if opcode == INIT:
        # Protocol 7.22: the shorter reply every kernel since takes.
        return 0, struct.pack("<IIIIHHI", 7, 22, 0, 0, 0, 0, 4096)
    if opcode == GETATTR and nodeid == ROOT:
        return 0, struct.pack("<QII", 1, 0, 0) + folder_attr()
    if opcode == STATFS:
        return 0, struct.pack("<QQQQQIII", 4096, 2048, 2048, 100, 90, 4096, 255, 4096) + bytes(28)
    if opcode == OPENDIR and nodeid == ROOT:
        return 0, struct.pack("<QII", 0, 0, 0)
    if opcode == READDIR:
        return 0, b""  # empty
    if opcode in (RELEASEDIR, DESTROY):
        return 0, b""
    if opcode == LOOKUP:
        return -errno.ENOENT, b""
    return -errno.ENOSYS, b""


def main(source, mount_point):
    fd = os.open("/dev/fuse", os.O_RDWR)
    libc = ctypes.CDLL(None, use_errno=True)
    options = "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other" % fd
    if libc.mount(source.encode(), mount_point.encode(), b"fuse", 0, options.encode()) != 0:
        sys.exit("mount: " + os.strerror(ctypes.get_errno()))
    while True:
        try:
            request = os.read(fd, 1 << 20)
        except OSError as e:
            if e.errno in (errno.EINTR, errno.EAGAIN, errno.ENOENT):
                continue
            return  # ENODEV: unmounted
        length, opcode, unique, nodeid = HEADER_IN.unpack_from(request)[:4]
        if opcode in NO_REPLY:
            continue
        error, payload = answer(opcode, nodeid, request[HEADER_IN.size:length])
        if error:
            payload = b""
        try:
            os.write(fd, HEADER_OUT.pack(HEADER_OUT.size + len(payload), error, unique) + payload)
        except OSError:
            pass  # the request was interrupted
        if opcode == DESTROY:
            return


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
