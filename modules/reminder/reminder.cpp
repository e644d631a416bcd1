#include "modules/reminder/reminder.h"

#include "modules/reminder/manifest.h"

namespace brisklet::modules {

ReminderModule::ReminderModule()
    : ModuleBase(read_embedded_manifest(reminder::kManifest, reminder::kStopText)) {}

Status ReminderModule::start(const ModuleContext&) { return {}; }

void ReminderModule::stop() {}

Result<Json> ReminderModule::call(const std::string& method, Json) { return unknown_method(method); }

}  // namespace brisklet::modules
