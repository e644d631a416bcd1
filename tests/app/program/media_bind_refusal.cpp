// Preloaded into the program by tests (LD_PRELOAD): bind() called on the thread named
// "media server" fails with EADDRNOTAVAIL, as on a machine whose loopback interface is down. Every
// other bind, in this process or any other the library is preloaded into, goes on unchanged.
#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

extern "C" int bind(int fd, const struct sockaddr* address, socklen_t length) {
    char name[16] = {};
    if (prctl(PR_GET_NAME, name) == 0 && std::strcmp(name, "media server") == 0) {
        errno = EADDRNOTAVAIL;
        return -1;
    }
    using Bind = int (*)(int, const struct sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bind"));
    return real(fd, address, length);
}
