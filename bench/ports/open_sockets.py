#!/usr/bin/env python3
# Opens loopback TCP connections spread over child processes for the ports benchmark:
# open_sockets.py PAIRS PROCESSES. Each child holds its share of connected pairs (both ends) and
# one listener; "ready" is printed once every child is set, and all wait until stdin closes.
import os, resource, socket, sys

pairs, processes = int(sys.argv[1]), int(sys.argv[2])
per_child = (pairs + processes - 1) // processes
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 2 * per_child + 64)), hard))

children = []
for i in range(processes):
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1024)
        port = listener.getsockname()[1]
        keep = []
        for _ in range(min(per_child, pairs - i * per_child)):
            c = socket.create_connection(("127.0.0.1", port))
            s, _ = listener.accept()
            keep += [c, s]
        os.write(w, b"x")
        os.close(w)
        sys.stdin.read()
        os._exit(0)
    os.close(w)
    os.read(r, 1)
    os.close(r)
    children.append(pid)
print("ready", flush=True)
sys.stdin.read()
for pid in children:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
