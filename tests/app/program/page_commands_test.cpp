// The program's own command handler and module host behind the real GTK shell: a page asks for
// the modules and hears module events as the pages of the program do.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "app/invoke_handler.h"
#include "app/module_events.h"
#include "app/shell/gtk_shell.h"
#include "modules/registry.h"
#include "tests/support/temp_dir.h"

namespace brisklet::config {
// The probe assets are turned into the asset table and then the context; that context supplies the
// "main" window that the page is loaded into below.
const std::vector<EmbeddedAsset>& modules_probe_assets();
}

using namespace brisklet;

// A limit for a failing run only: a loaded machine may take many seconds to start a web view.
constexpr guint kPageLimitSeconds = 90;

// The page first reports its module data under kind "modules". The handler answers that by pushing
// a disk.usage event, and the page then reports the event back, which ends the loop with code 0.
// So a 0 from run means both reports arrived, in that order.
TEST(PageCommands, ThePageListsTheFourteenModulesAndHearsModuleEvents) {
    brisklet::testing::TempDir home;
    // Points the config home at a fresh temporary directory, so anything the program reads or
    // writes there starts empty and is left inside it.
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    app::AppState state;
    state.platform = std::make_shared<SystemPlatformProvider>();
    auto host = ModuleHost::create(state.platform, modules::registry());
    ASSERT_TRUE(host.ok()) << host.error().debug();
    state.host = host.take_value();
    const config::AssetTable assets(config::modules_probe_assets());
    const config::AppContext context = config::build_context(assets).take_value();

    // The App needs the GtkShell, and the shell needs the handlers, so the handlers capture this
    // optional by reference. They only dereference it while run is going, after the emplace below.
    std::optional<app::App> app;
    Json modules, event;
    shell::Handlers handlers;
    handlers.invoke = [&](shell::Invocation&& call) {
        // Every command other than "report" goes to the program's own handler, as it would in the
        // real program.
        if (call.command != "report") return app::invoke_handler(*app, std::move(call));
        const std::string kind = call.args["kind"];
        if (kind == "modules") {
            modules = call.args["data"];
            app::forward_module_event(*app, "disk.usage", "progress", Json{{"done", 1}});
        } else {
            event = call.args["data"];
            app->shell.request_exit(0);
        }
        call.resolve(nullptr);
        return true;
    };
    handlers.run_event = [](shell::RunEvent&) {};
    shell::GtkShell gtk(context, std::move(handlers));
    app.emplace(app::App{gtk, state, context});
    // Posted work runs once the loop starts. The timeout exits with code 1, which fails the check
    // on run's result instead of hanging the test.
    gtk.post([&] {
        ASSERT_TRUE(gtk.create_window(*context.window("main")).ok());
        g_timeout_add_seconds(kPageLimitSeconds, [](gpointer data) -> gboolean {
            ADD_FAILURE() << "the page did not report in time";
            static_cast<shell::GtkShell*>(data)->request_exit(1);
            return G_SOURCE_REMOVE;
        }, &gtk);
    });
    EXPECT_EQ(gtk.run(), 0);

    const std::vector<std::string> ids = {"disk.usage", "autostart.items", "autostart.watch", "pet.desktop",
                                          "reminder.break", "network.ports", "network.connections", "browser.extensions",
                                          "search.files", "privacy.camera_mic", "power.awake", "app.launch",
                                          "app.telemetry", "app.update"};
    EXPECT_EQ(modules["ok"], true);
    EXPECT_EQ(modules["ids"].size(), 14u);
    EXPECT_EQ(modules["keys"], (Json{"manifest", "enabled", "status", "toggles", "choices"}));
    EXPECT_EQ(modules["manifestKeys"][0], "id");
    // Asking for the unknown id "no.such" gives an ok:false answer with an error key and params,
    // which the page records under "missing".
    EXPECT_EQ(modules["missing"], (Json{{"ok", false}, {"error", {{"key", "error.module.not_found"}, {"params", {{"id", "no.such"}}}}}}));
    EXPECT_EQ(event, (Json{{"module", "disk.usage"}, {"name", "progress"}, {"payload", {{"done", 1}}}}));
    std::vector<std::string> got;
    for (const auto& id : modules["ids"]) got.push_back(id);
    // Compared as a vector so that a mismatch shows the order the registry gave.
    EXPECT_EQ(got, ids) << "registry order";
}
