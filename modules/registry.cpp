/*
 * Builds every module in one fixed order, each constructor reading its embedded manifest.
 * DiskUsage and AvmonitorModule receive the application data directory, PetModule receives
 * pet::lings_dir(), and the rest take no arguments. The caller owns the returned modules.
 */
#include "modules/registry.h"

#include "modules/autostart/autostart.h"
#include "modules/avmonitor/avmonitor.h"
#include "modules/awake/awake.h"
#include "modules/connections/connections.h"
#include "modules/disk_usage/disk_usage.h"
#include "modules/extensions/extensions.h"
#include "modules/launch/launch.h"
#include "modules/pet/pet.h"
#include "modules/ports/ports.h"
#include "modules/reminder/reminder.h"
#include "modules/search/search.h"
#include "modules/startwatch/startwatch.h"
#include "modules/telemetry/telemetry.h"
#include "modules/update/update.h"
#include "platform/data_dir.h"

namespace brisklet::modules {

std::vector<std::unique_ptr<Module>> registry() {
    // The order is the order of every walk over the modules, and of the settings list.
    std::vector<std::unique_ptr<Module>> list;
    // Fourteen modules follow, so reserving that many keeps the vector from reallocating while it
    // fills.
    list.reserve(14);
    list.push_back(std::make_unique<DiskUsage>(platform::app_data_dir()));
    list.push_back(std::make_unique<AutostartModule>());
    list.push_back(std::make_unique<StartwatchModule>());
    list.push_back(std::make_unique<PetModule>(pet::lings_dir()));
    list.push_back(std::make_unique<ReminderModule>());
    // PortsModule is built with a default ProcRoot, the same default that list_sockets takes.
    list.push_back(std::make_unique<PortsModule>());
    list.push_back(std::make_unique<ConnectionsModule>());
    list.push_back(std::make_unique<ExtensionsModule>());
    list.push_back(std::make_unique<SearchModule>());
    list.push_back(std::make_unique<AvmonitorModule>(platform::app_data_dir()));
    list.push_back(std::make_unique<AwakeModule>());
    list.push_back(std::make_unique<LaunchModule>());
    list.push_back(std::make_unique<TelemetryModule>());
    list.push_back(std::make_unique<UpdateModule>());
    return list;
}

}  // namespace brisklet::modules
