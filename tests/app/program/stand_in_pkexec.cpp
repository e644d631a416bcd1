// Stands in for pkexec in a test's own mount namespace, bound over its path there and installed
// setuid root: runs the program's helper form in place, as root, with PKEXEC_UID naming the
// caller and a fresh environment, as pkexec does once the prompt is answered. It runs only
// "<program> --elevated-helper <socket>", the program being the one it was built for
// (BRISKLET_ALLOWED_PROGRAM), and drops "--remember", so that a test leaves no remembered copy
// or rule behind on the machine.
#include <grp.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const uid_t caller = ::getuid();
    if (argc < 4 || std::strcmp(argv[1], BRISKLET_ALLOWED_PROGRAM) != 0 || std::strcmp(argv[2], "--elevated-helper") != 0)
        return 127;
    std::vector<char*> args{argv[1], argv[2], argv[3]};
    for (int i = 4; i < argc; ++i)
        if (std::strcmp(argv[i], "--remember") != 0) args.push_back(argv[i]);
    args.push_back(nullptr);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) return 127;
    std::string uid = "PKEXEC_UID=" + std::to_string(caller);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char home[] = "HOME=/root";
    char user[] = "USER=root";
    char logname[] = "LOGNAME=root";
    char shell[] = "SHELL=/bin/sh";
    char* env[] = {uid.data(), path, home, user, logname, shell, nullptr};
    ::execve(argv[1], args.data(), env);
    return 127;
}
