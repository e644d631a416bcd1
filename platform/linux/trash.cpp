#include "platform/trash.h"

namespace brisklet::platform {

std::optional<std::string> resolve_parent(std::string_view, std::string*) { return std::nullopt; }
TrashOutcome move_to_trash(std::string_view) { return {false, "not built yet"}; }

}  // namespace brisklet::platform
