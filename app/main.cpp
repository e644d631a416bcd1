/*
 * Program entry: refuses a pkexec run that the gate rejects, sets up the page renderer and decides
 * whether automation is on. It then hands app_main a shell runner that opens the display, builds
 * the single GTK shell, and installs the folder picker, file picker and pet-window back end bound
 * to it. The runner lets the caller finish set-up through on_built before running the loop. The
 * process leaves through _exit with app_main's code.
 */
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "app/config/app_context.h"
#include "app/i18n/i18n.h"
#include "app/setup.h"
#include "app/shell/gtk_file_picker.h"
#include "app/shell/gtk_folder_picker.h"
#include "app/shell/gtk_pet_window.h"
#include "app/shell/gtk_shell.h"
#include "app/shell/gtk_stop_notice.h"
#include "app/shell/page_bounds.h"
#include "app/shell/render_node.h"
#include "app/startup.h"
#include "core/fastmode/pkexec_gate.h"

int main(int argc, char** argv) {
    using namespace brisklet;
    // Under pkexec only the helper's forms run, before anything touches a file.
    const std::vector<std::string> args(argv, argv + argc);
    // The gate sees the arguments, whether PKEXEC_UID is set and the effective user id. On
    // refusal, a raw write to stderr and _exit(2) end the process before any further code or
    // static destructor runs.
    if (fastmode::pkexec_gate(args, std::getenv("PKEXEC_UID") != nullptr, ::geteuid()) == fastmode::PkexecGate::refused) {
        const std::string text = fastmode::pkexec_refusal_text(argc > 0 ? argv[0] : "brisklet");
        (void)!::write(STDERR_FILENO, text.data(), text.size());
        _exit(2);
    }
    shell::choose_web_renderer();
    shell::leave_page_memory_to_shell();
    shell::set_page_thread_limit_at_start();
    const bool automation = app::automation_requested(args, std::getenv("BRISKLET_AUTOMATION"));
    const auto run_shell = [automation](const config::AppContext& context, shell::Handlers handlers,
                                        std::function<void(shell::Shell&)> on_built) -> Result<int> {
        if (!shell::open_display()) {
            const char* display = std::getenv("DISPLAY");
            std::string detail = "cannot build the application: cannot open display";
            if (display) detail += std::string(" ") + display;
            // Without a display the run fails with an error message whose detail also names the
            // DISPLAY value when one is set.
            return Message("error.unknown").with_value("detail", std::move(detail));
        }
        // Static, so it is built once and outlives the runner, and the window lambda below can
        // reach it without a capture.
        static shell::GtkShell gtk(context, std::move(handlers));
        if (automation) gtk.allow_automation("main");
        // The dialogs speak the program's language, whatever the system's is.
        const auto texts = [](std::string_view title, std::string_view accept) {
            // The language is looked up each time a dialog asks for its texts, not when the picker
            // is installed, so a later language change still shows.
            return [title, accept] {
                const std::string language = i18n::shown_language();
                return shell::ChooserTexts{i18n::translate(language, title), i18n::translate(language, accept),
                                           i18n::translate(language, "action.cancel")};
            };
        };
        const auto main_window = [] { return gtk.gtk_window("main"); };
        disk::install_folder_picker(
            shell::gtk_folder_picker(texts("dialog.folder_title", "dialog.choose"), main_window));
        platform::install_file_picker(shell::gtk_file_picker(texts("dialog.ling_title", "dialog.open"), main_window));
        platform::install_pet_window_backend(shell::gtk_pet_window());
        on_built(gtk);
        return gtk.run();
    };
    const auto notify_stop = [](const app::StartStopNotice& notice) {
        shell::show_stop_notice(std::string(config::kProductName), notice.text, notice.close_label);
    };
    const int code = app::app_main(args, run_shell, notify_stop);
    // The modules have been stopped by the exit handling; detached threads may still be blocked,
    // so the process ends here without running static destructors under them.
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips stdio's own flushing, which is why both streams are flushed just above.
    _exit(code);
}
