// What a command line really runs: the script behind an interpreter, the command behind a
// launcher, so that a verdict is never given to the interpreter in place of what it runs. A line
// that cannot be read for certain gets no verdict at all, and says why.

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "core/autostart/scan.h"
#include "platform/file_io.h"

namespace brisklet::autostart {

namespace {

namespace fs = std::filesystem;

std::string_view file_name_of(std::string_view program) {
    auto slash = program.find_last_of('/');
    return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

// The name less a version written after it ("python3.11", "perl5.36", "lua5.4" -> "python", ...).
std::string_view without_version(std::string_view name) {
    while (!name.empty() && ((name.back() >= '0' && name.back() <= '9') || name.back() == '.')) name.remove_suffix(1);
    return name;
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_shell(std::string_view name) {
    return one_of(name, {"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "fish", "csh", "tcsh", "rbash"});
}

// The dynamic loader runs the program it is given: /lib64/ld-linux-x86-64.so.2, ld.so, ...
bool is_loader(std::string_view name) { return name.starts_with("ld-") || name.starts_with("ld.so") || name.starts_with("ld64."); }

// Programs that start other programs in ways this reader does not follow.
bool is_wrapper_name(std::string_view name) {
    if (is_loader(name)) return true;
    const std::string_view n = without_version(name);
    return one_of(n, {"awk", "gawk", "mawk", "nawk", "original-awk", "busybox", "systemd-run", "systemd-cat", "systemd-inhibit",
                      "flock", "unshare", "nsenter", "time", "script", "ssh-agent", "gpg-agent", "dbus-run-session",
                      "dbus-launch", "sudo", "doas", "su", "runuser", "pkexec", "sg", "newgrp", "chroot", "setpriv", "capsh",
                      "prlimit", "numactl", "cgexec", "firejail", "bwrap", "flatpak-spawn", "strace", "ltrace", "gdb",
                      "valgrind", "catchsegv", "xvfb-run", "xinit", "startx", "watch", "parallel", "find", "sed", "make",
                      "expect", "torsocks", "torify", "proxychains", "proxychains4", "faketime", "fakeroot", "eatmydata",
                      "start-stop-daemon", "daemonize", "daemon", "chpst", "runit", "s6-setuidgid", "screen", "tmux",
                      "ssh", "sshpass", "deno", "bun", "npx", "npm", "pipx", "uv", "vim", "emacs", "xterm",
                      "x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "lxterminal", "kitty",
                      "alacritty", "run-parts", "at", "batch", "rlwrap", "flatpak", "snap"});
}

// Names that read the same way: a link from one to the other changes nothing of how the line reads.
std::string family(std::string_view name) {
    if (is_loader(name)) return "ld.so";
    const std::string_view n = without_version(name);
    if (is_shell(n)) return "sh";
    if (one_of(n, {"awk", "gawk", "mawk", "nawk", "original-awk"})) return "awk";
    if (n == "nodejs") return "node";
    if (n == "pypy") return "python";
    return std::string(n);
}

bool is_assignment(std::string_view word) {
    const auto eq = word.find('=');
    if (eq == 0 || eq == std::string_view::npos) return false;
    return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// A field code of a desktop entry's Exec line (%f, %U ...): filled in by the desktop, never a file.
bool is_field_code(std::string_view word) { return word.size() == 2 && word[0] == '%'; }

bool is_number(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What a launcher or an interpreter takes before the command or script. Long names are listed
// between spaces (" name "), each option letter once.
struct OptionTable {
    std::string_view flags = {};              // short options without a value
    std::string_view valued = {};             // short options with a value, attached or in the next word
    std::string_view attached = {};           // short options whose value, possibly empty, is attached only
    std::string_view attached_required = {};  // short options whose value must be attached
    std::string_view code = {};               // short options that hand code of their own (or the input)
    std::string_view long_flags = {};
    std::string_view long_valued = {};        // --name=value or --name value
    std::string_view long_optional = {};      // --name or --name=value
    std::string_view long_code = {};
    bool plus_options = false;           // "+o name", "+x": the shells' way to turn options off
};

bool listed(std::string_view names, std::string_view name) {
    if (name.empty()) return false;
    std::size_t at = 0;
    while ((at = names.find(name, at)) != std::string_view::npos) {
        const bool starts = at > 0 && names[at - 1] == ' ';
        const bool ends = at + name.size() < names.size() && names[at + name.size()] == ' ';
        if (starts && ends) return true;
        ++at;
    }
    return false;
}

struct OptionRead {
    enum class End { command, code, unknown, none } end = End::none;
    std::size_t next = 0;                                        // the first word past the options
    std::vector<std::pair<std::string, std::string>> values;    // options read with their values
};

// Reads options from `at` as getopt does when it stops at the first word that is not one.
OptionRead read_options(const OptionTable& t, const std::vector<std::string>& words, std::size_t at) {
    OptionRead out;
    auto end = [&](OptionRead::End how, std::size_t next) {
        out.end = how;
        out.next = next;
        return out;
    };
    while (at < words.size()) {
        const std::string& w = words[at];
        if (w == "--") return end(OptionRead::End::command, at + 1);
        if (w.starts_with("--")) {
            const auto eq = w.find('=');
            const std::string name = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            if (listed(t.long_code, name)) return end(OptionRead::End::code, at);
            if (listed(t.long_flags, name) && eq == std::string::npos) {
                ++at;
            } else if (listed(t.long_valued, name)) {
                if (eq != std::string::npos) {
                    out.values.emplace_back(name, w.substr(eq + 1));
                    ++at;
                } else {
                    if (at + 1 >= words.size()) return end(OptionRead::End::unknown, at);
                    out.values.emplace_back(name, words[at + 1]);
                    at += 2;
                }
            } else if (listed(t.long_optional, name)) {
                out.values.emplace_back(name, eq == std::string::npos ? std::string() : w.substr(eq + 1));
                ++at;
            } else {
                return end(OptionRead::End::unknown, at);
            }
            continue;
        }
        const bool option = w.size() > 1 && (w[0] == '-' || (t.plus_options && w[0] == '+'));
        if (!option) return end(OptionRead::End::command, at);
        std::size_t taken = 1;
        for (std::size_t i = 1; i < w.size(); ++i) {
            const char c = w[i];
            const std::string letter(1, c);
            if (t.code.find(c) != std::string_view::npos) return end(OptionRead::End::code, at);
            if (t.flags.find(c) != std::string_view::npos) continue;
            const std::string rest = w.substr(i + 1);
            if (t.valued.find(c) != std::string_view::npos) {
                if (rest.empty()) {
                    if (at + 1 >= words.size()) return end(OptionRead::End::unknown, at);
                    out.values.emplace_back(letter, words[at + 1]);
                    taken = 2;
                } else {
                    out.values.emplace_back(letter, rest);
                }
                break;
            }
            if (t.attached.find(c) != std::string_view::npos ||
                (t.attached_required.find(c) != std::string_view::npos && !rest.empty())) {
                out.values.emplace_back(letter, rest);
                break;
            }
            return end(OptionRead::End::unknown, at);
        }
        at += taken;
    }
    return end(OptionRead::End::none, at);
}

constexpr OptionTable kEnv{.flags = "i0v", .valued = "uCS", .long_flags = " ignore-environment null debug list-signal-handling ",
                           .long_valued = " unset chdir split-string ",
                           .long_optional = " default-signal ignore-signal block-signal "};
constexpr OptionTable kNohup{};
constexpr OptionTable kNice{.valued = "n", .long_valued = " adjustment "};
constexpr OptionTable kIonice{.flags = "t", .valued = "cn", .long_flags = " ignore ", .long_valued = " class classdata "};
constexpr OptionTable kSetsid{.flags = "cfw", .long_flags = " ctty fork wait "};
constexpr OptionTable kStdbuf{.valued = "ioe", .long_valued = " input output error "};
constexpr OptionTable kChrt{.flags = "abdfiorRv", .valued = "TPD",
                            .long_flags = " batch deadline fifo idle other rr reset-on-fork all-tasks verbose ",
                            .long_valued = " sched-runtime sched-period sched-deadline "};
constexpr OptionTable kTaskset{.flags = "ac", .long_flags = " all-tasks cpu-list "};
constexpr OptionTable kTimeout{.flags = "v", .valued = "ks", .long_flags = " preserve-status foreground verbose ",
                               .long_valued = " kill-after signal "};
constexpr OptionTable kXargs{.flags = "0prtxo", .valued = "aEILnPsd", .attached = "eil",
                             .long_flags = " null interactive no-run-if-empty verbose exit open-tty show-limits ",
                             .long_valued = " arg-file delimiter max-args max-procs max-chars process-slot-var ",
                             .long_optional = " eof replace max-lines "};
constexpr OptionTable kExec{.flags = "cl", .valued = "a"};
constexpr OptionTable kCommand{.flags = "p"};

// The options each program is known to read its script by. Anything else, and these above all, makes
// the line unread: a login or interactive shell reads the person's profile and rc files ("-l",
// "-i", "--login", "--rcfile"); perl's "-I", "-M", "-m" and "-d" load modules of any folder;
// python's "-W" imports the module a warning category names, and "-X pycache_prefix=" reads
// compiled code from any folder.
constexpr OptionTable kShell{.flags = "abefhkmnptuvxBCHPrDETVq", .valued = "oO", .code = "cs", .plus_options = true};
constexpr OptionTable kBash{.flags = "abefhkmnptuvxBCHPrDET", .valued = "oO", .code = "cs",
                            .long_flags = " debugger dump-po-strings dump-strings help noediting noprofile norc posix "
                                          "pretty-print restricted verbose version ",
                            .plus_options = true};
constexpr OptionTable kPython{.flags = "bBdEhIOPqsSuvVxR?", .code = "cm",
                              .long_flags = " help version help-env help-xoptions help-all ",
                              .long_valued = " check-hash-based-pycs "};
constexpr OptionTable kPerl{.flags = "acnpsStTuUvwWX", .attached = "xil0CD", .attached_required = "F", .code = "eE"};
constexpr OptionTable kNode{.code = "ep", .long_code = " eval print "};
constexpr OptionTable kPhp{.code = "rBRFE"};
constexpr OptionTable kOtherInterpreter{.code = "ce"};

const OptionTable* launcher_table(std::string_view name) {
    if (name == "env") return &kEnv;
    if (name == "nohup") return &kNohup;
    if (name == "nice") return &kNice;
    if (name == "ionice") return &kIonice;
    if (name == "setsid") return &kSetsid;
    if (name == "stdbuf") return &kStdbuf;
    if (name == "chrt") return &kChrt;
    if (name == "taskset") return &kTaskset;
    if (name == "timeout") return &kTimeout;
    if (name == "xargs") return &kXargs;
    if (name == "exec") return &kExec;
    if (name == "command") return &kCommand;
    return nullptr;
}

const OptionTable& interpreter_table(std::string_view written) {
    const std::string_view name = without_version(written);
    if (name == "bash" || name == "rbash") return kBash;
    if (is_shell(name)) return kShell;
    if (name == "python" || name == "pypy") return kPython;
    if (name == "perl") return kPerl;
    if (name == "node" || name == "nodejs") return kNode;
    if (name == "php") return kPhp;
    return kOtherInterpreter;
}

// nice's own form of its adjustment: "-10", "--10", "-+5".
bool nice_adjustment(std::string_view word) {
    if (word.size() < 2 || word[0] != '-') return false;
    word.remove_prefix(1);
    if (word.front() == '-' || word.front() == '+') word.remove_prefix(1);
    return is_number(word);
}

// env -S's text split into words; none when it holds quotes, escapes, variables or comments,
// which env reads in ways this reader does not.
std::optional<std::vector<std::string>> split_env_string(std::string_view text) {
    if (text.find_first_of("\\'\"$#") != std::string_view::npos) return std::nullopt;
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto start = text.find_first_not_of(" \t\n\v\f\r", pos);
        if (start == std::string_view::npos) break;
        auto stop = text.find_first_of(" \t\n\v\f\r", start);
        if (stop == std::string_view::npos) stop = text.size();
        out.emplace_back(text.substr(start, stop - start));
        pos = stop;
    }
    return out;
}

bool writable_folder(const fs::path& dir) { return ::access(dir.c_str(), W_OK) == 0; }

// A word as the system finds it: a bare name on the search path, a relative path from the folder
// the command starts in. `shadow` when the name is found in a folder the user can write that
// comes before a system folder holding the same name.
struct Found {
    std::string path;
    bool shadow = false;
    bool from_working_folder = false;
};

Found find_program(const std::string& word, const std::vector<fs::path>& search_path, const fs::path& working_folder) {
    if (word.find('/') != std::string::npos) {
        if (word.front() != '/' && !working_folder.empty()) return {(working_folder / word).string(), false, true};
        return {word};
    }
    for (std::size_t i = 0; i < search_path.size(); ++i) {
        std::error_code ec;
        const fs::path candidate = search_path[i] / word;
        if (!fs::is_regular_file(candidate, ec)) continue;
        Found found{candidate.string()};
        if (!is_system_program(search_path[i].string()) && writable_folder(search_path[i])) {
            for (std::size_t j = i + 1; j < search_path.size() && !found.shadow; ++j) {
                std::error_code lec;
                found.shadow = is_system_program(search_path[j].string()) && fs::is_regular_file(search_path[j] / word, lec);
            }
        }
        return found;
    }
    return {word};
}

std::optional<fs::path> real_path(const std::string& path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return real;
}

// What a launcher not read through starts, where its line tells: flatpak's and snap's app.
std::optional<std::string> wrapped_name(std::string_view name, const std::vector<std::string>& words, std::size_t at) {
    if (name != "flatpak" && name != "snap") return std::nullopt;
    for (; at < words.size() && words[at].starts_with("-"); ++at) {}
    if (at >= words.size() || words[at] != "run") return std::nullopt;
    // flatpak's own options take their values after "=".
    for (++at; at < words.size() && words[at].starts_with("-"); ++at) {}
    if (at >= words.size() || words[at].empty()) return std::nullopt;
    return std::string(name) + " run " + words[at];
}

RunTarget unsure(std::string program, std::optional<std::string> interpreter, std::string reason) {
    RunTarget out;
    out.program = std::move(program);
    out.interpreter = std::move(interpreter);
    out.unsure = std::move(reason);
    return out;
}

}  // namespace

bool is_interpreter_name(std::string_view file_name) {
    const std::string_view name = without_version(file_name);
    return is_shell(name) || one_of(name, {"python", "pypy", "perl", "ruby", "node", "nodejs", "php", "lua", "luajit",
                                           "tclsh", "wish", "pwsh", "Rscript", "osascript"});
}

bool is_launcher_name(std::string_view file_name) { return launcher_table(file_name) != nullptr; }

bool user_can_write(const std::filesystem::path& path) { return writable_folder(path); }

bool is_system_program(std::string_view program) {
    if (program.empty() || program.front() != '/') return false;
    std::error_code ec;
    // ".." is taken as the system takes it, after the link before it: "<home>/link/../x" is not
    // "<home>/x" when the link leads elsewhere.
    const fs::path real = fs::canonical(fs::path(program), ec);
    return !ec && under_distribution_tree(real.string());
}

bool surely_system(const RunTarget& target) {
    return !target.unsure && target.program && is_system_program(*target.program);
}

namespace {

// A start-up file of the person's own that an interpreter loads before any script it runs:
// Python's user site ("usercustomize.py", "sitecustomize.py", ".pth" files), unless the line
// turns the user site off ("-s", "-I"). None for other interpreters, whose start-up files are
// read only under options that are never vouched for.
std::optional<std::string> start_hook(std::string_view name, const std::vector<std::string>& words, std::size_t from,
                                      std::size_t to, const fs::path& home) {
    if (home.empty() || family(name) != "python") return std::nullopt;
    for (std::size_t i = from; i < to && i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find_first_of("sI") != std::string::npos) return std::nullopt;
    }
    std::error_code ec;
    const fs::path lib = home / ".local/lib";
    std::vector<fs::path> sites;
    for (fs::directory_iterator it(lib, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string folder = it->path().filename().string();
        if (folder.starts_with("python") || folder.starts_with("pypy")) sites.push_back(it->path() / "site-packages");
    }
    std::sort(sites.begin(), sites.end());
    for (const auto& site : sites) {
        std::error_code sec;
        std::vector<fs::path> found;
        std::size_t looked = 0;
        for (fs::directory_iterator it(site, sec), end; !sec && it != end && looked < kMaxFolderEntries; it.increment(sec), ++looked) {
            const std::string file = it->path().filename().string();
            if (file == "usercustomize.py" || file == "sitecustomize.py" || file.ends_with(".pth")) found.push_back(it->path());
        }
        // A folder too large to look through in full may hold one.
        if (looked >= kMaxFolderEntries) return site.string();
        if (!found.empty()) return std::min_element(found.begin(), found.end())->string();
    }
    return std::nullopt;
}

// The words as the launchers and interpreters read them; `environment` names the first variable a
// launcher sets that is not known to leave what is loaded or run unchanged.
RunTarget read_line(const std::vector<std::string>& line, const std::vector<fs::path>& search_path,
                    const fs::path& working_folder, const fs::path& home, std::optional<std::string>& environment) {
    std::vector<std::string> words = line;
    RunTarget out;
    std::size_t at = 0;
    // Each launcher or interpreter passed moves `at` on; the depth bound keeps "env env env ..." short.
    for (int depth = 0; depth < 16 && at < words.size(); ++depth) {
        const Found found = find_program(words[at], search_path, working_folder);
        const std::string& program = found.path;
        out.from_working_folder = out.from_working_folder || found.from_working_folder;
        if (found.shadow) return unsure(program, std::nullopt, "path_shadow");
        const std::string written(file_name_of(program));
        // What the word leads to, links resolved: a link's own name may read differently from the
        // file it leads to ("innocent" -> python3), and only the system's launchers are looked through.
        std::string name = written;
        if (auto real = real_path(program)) {
            const std::string target = real->filename().string();
            const bool special = is_launcher_name(target) || is_interpreter_name(target) || is_wrapper_name(target);
            if (special && family(target) != family(written)) return unsure(program, real->string(), "renamed_link");
            if (special && !under_distribution_tree(real->string())) {
                out.program = program;  // a launcher of the user's own is simply the program that runs
                return out;
            }
            if (!special && family(target) != family(written)) name = target;
        }
        if (is_wrapper_name(name)) {
            RunTarget wrapped = unsure(program, program, "unknown_wrapper");
            wrapped.detail = wrapped_name(name, words, at + 1);
            return wrapped;
        }
        if (name == "xargs") {
            // Its commands' words come from its input or a file: what it runs is never in the line.
            return unsure(program, program, "from_input");
        }
        if (const OptionTable* table = launcher_table(name)) {
            std::size_t next = at + 1;
            if (name == "nice" && next < words.size() && nice_adjustment(words[next])) ++next;
            OptionRead read = read_options(*table, words, next);
            if (read.end == OptionRead::End::unknown || read.end == OptionRead::End::code) {
                RunTarget option = unsure(program, program, "unknown_option");
                if (read.next < words.size()) option.detail = words[read.next];
                return option;
            }
            next = read.next;
            if (name == "env") {
                // A program or script named relative to another folder, or looked up on a PATH
                // that names folders relative to it.
                for (const auto& [option, value] : read.values) {
                    if (option == "C" || option == "chdir") {
                        RunTarget moved = unsure(program, program, "unread_key");
                        moved.detail = option == "C" ? "env -C" : "env --chdir";
                        return moved;
                    }
                }
                for (const auto& [option, value] : read.values) {
                    if (option != "S" && option != "split-string") continue;
                    // env splits the text into words of their own, then reads them as its arguments.
                    auto split = split_env_string(value);
                    if (!split) return unsure(program, program, "unread_line");
                    std::vector<std::string> again{words[at]};
                    again.insert(again.end(), split->begin(), split->end());
                    again.insert(again.end(), words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
                    words = std::move(again);
                    next = 0;
                    break;
                }
                if (next == 0) {
                    at = 0;
                    continue;
                }
                if (next < words.size() && words[next] == "-") ++next;  // the same as -i
                for (; next < words.size() && is_assignment(words[next]); ++next) {
                    const std::string variable = words[next].substr(0, words[next].find('='));
                    if (!environment && changes_what_runs(variable)) environment = variable;
                }
            }
            // timeout's duration, chrt's priority, taskset's mask.
            if (name == "timeout" || name == "chrt" || name == "taskset") {
                if (next >= words.size() || words[next].starts_with("-")) return unsure(program, program, "unknown_option");
                if (name == "chrt" && !is_number(words[next])) return unsure(program, program, "unknown_option");
                ++next;
            }
            if (next >= words.size()) {
                out.program = program;  // a launcher that starts nothing runs itself
                return out;
            }
            at = next;
            continue;
        }
        if (is_interpreter_name(name)) {
            out.interpreter = program;
            OptionRead read = read_options(interpreter_table(name), words, at + 1);
            if (read.end == OptionRead::End::unknown) {
                RunTarget option = unsure(program, program, "unknown_option");
                if (read.next < words.size()) option.detail = words[read.next];
                return option;
            }
            // A line that ends after its options ("--" last), an empty script name, "-" or a field
            // code: the interpreter reads its input, or code of its own.
            const bool reads_input = read.end == OptionRead::End::none || read.end == OptionRead::End::code ||
                                     read.next >= words.size() || words[read.next].empty() ||
                                     words[read.next] == "-" || is_field_code(words[read.next]);
            if (reads_input) return unsure(program, program, "inline_code");
            // The script, as the interpreter finds it: from the folder it starts in, no search path.
            const std::string& script = words[read.next];
            if (script.front() != '/' && !working_folder.empty()) {
                out.program = (working_folder / script).string();
                out.from_working_folder = true;
            } else {
                out.program = script;
            }
            if (auto hook = start_hook(name, words, at + 1, read.next, home)) {
                out.unsure = "start_hook";
                out.detail = std::move(hook);
            }
            return out;
        }
        out.program = program;
        return out;
    }
    if (at < words.size()) {
        // Launchers stacked past the bound: what they end in is not told.
        return unsure(find_program(words[at], search_path, working_folder).path, std::nullopt, "unread_line");
    }
    return out;
}

// A program started on its own runs behind the interpreter its "#!" line names: one of the
// user's, or one found on the entry's search path ("#!/usr/bin/env NAME") in a folder the user
// can write, is what runs. Only a program of the system's is looked at, since any other gets no
// verdict of its own anyway.
RunTarget with_script_interpreter(RunTarget out, const std::vector<fs::path>& search_path, const fs::path& home) {
    if (out.unsure || out.interpreter || !out.program || !is_system_program(*out.program)) return out;
    auto head = platform::read_left_file(
        *out.program, platform::LeftFileRead{.cap = 256, .deadline = kEntryReadDeadline, .follow_link = true, .head_only = true});
    if (!head.bytes || !head.bytes->starts_with("#!")) return out;
    std::string_view first(*head.bytes);
    first = first.substr(2, first.find('\n') == std::string_view::npos ? std::string_view::npos : first.find('\n') - 2);
    std::vector<std::string> words;
    for (std::size_t pos = 0; pos < first.size();) {
        const auto start = first.find_first_not_of(" \t\r", pos);
        if (start == std::string_view::npos) break;
        auto stop = first.find_first_of(" \t\r", start);
        if (stop == std::string_view::npos) stop = first.size();
        words.emplace_back(first.substr(start, stop - start));
        pos = stop;
    }
    if (words.empty()) return out;
    std::string interpreter = words[0];
    std::size_t options_from = 1;  // the interpreter's own options on the "#!" line
    if (file_name_of(interpreter) == "env" && is_system_program(interpreter)) {
        std::size_t i = 1;
        for (; i < words.size() && (words[i].starts_with("-") || is_assignment(words[i])); ++i) {
            if (is_assignment(words[i]) && changes_what_runs(std::string_view(words[i]).substr(0, words[i].find('=')))) {
                RunTarget set = unsure(*out.program, interpreter, "environment");
                set.detail = words[i].substr(0, words[i].find('='));
                return set;
            }
        }
        if (i >= words.size()) return out;
        const Found found = find_program(words[i], search_path, {});
        if (found.shadow) return unsure(found.path, found.path, "path_shadow");
        interpreter = found.path;
        options_from = i + 1;
    }
    std::error_code ec;
    if (interpreter.empty() || interpreter.front() != '/' || !fs::exists(interpreter, ec)) return out;
    if (is_system_program(interpreter)) {
        // The system's interpreter still loads the person's start-up files before the script.
        if (auto hook = start_hook(file_name_of(interpreter), words, options_from, words.size(), home)) {
            out.unsure = "start_hook";
            out.interpreter = interpreter;
            out.detail = std::move(hook);
        }
        return out;
    }
    // The user's own interpreter runs the system's script: it is the program judged.
    out.program = interpreter;
    out.interpreter = interpreter;
    return out;
}

}  // namespace

// Variables known to change only how a program speaks, where it draws, or when: language and
// locale, time zone, display and terminal, output buffering, and cron's own mail settings. Every
// other variable may change what a program loads or runs (libraries, plugins, modules, start-up
// files, configuration that names code), and takes the verdict away.
bool changes_what_runs(std::string_view name) {
    if (name.starts_with("LC_")) return false;
    return !one_of(name, {"LANG", "LANGUAGE", "TZ", "DISPLAY", "WAYLAND_DISPLAY", "TERM", "COLORTERM", "NO_COLOR",
                          "COLUMNS", "LINES", "PYTHONUNBUFFERED", "PYTHONDONTWRITEBYTECODE", "PYTHONIOENCODING",
                          "PYTHONUTF8", "PYTHONFAULTHANDLER", "PYTHONHASHSEED", "MAILTO", "MAILFROM", "CRON_TZ",
                          "RANDOM_DELAY", "CONTENT_TYPE", "CONTENT_TRANSFER_ENCODING"});
}

RunTarget what_runs(const std::vector<std::string>& line, const std::vector<fs::path>& search_path,
                    const fs::path& working_folder, const fs::path& home) {
    std::optional<std::string> environment;
    RunTarget out = read_line(line, search_path, working_folder, home, environment);
    if (out.unsure) return out;
    if (environment) {
        out.unsure = "environment";
        out.detail = std::move(environment);
        return out;
    }
    return with_script_interpreter(std::move(out), search_path, home);
}

}  // namespace brisklet::autostart
