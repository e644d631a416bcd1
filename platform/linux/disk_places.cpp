#include "platform/disk_places.h"

namespace brisklet::platform {

namespace {
class SystemPlaces final : public PlaceSystem {
public:
    std::optional<std::string> env(std::string_view) const override { return std::nullopt; }
    std::optional<std::string> home() const override { return std::nullopt; }
    std::string mountinfo() const override { return {}; }
    bool is_local_source(std::string_view) const override { return false; }
    std::optional<std::string> device_label(std::string_view) const override { return std::nullopt; }
    bool is_directory(std::string_view) const override { return false; }
    std::optional<std::string> canonical(std::string_view) const override { return std::nullopt; }
};
}  // namespace

const PlaceSystem& system_places() {
    static const SystemPlaces places;
    return places;
}
std::vector<MountEntry> current_mounts() { return {}; }
std::optional<VolumeBytes> volume_bytes(std::string_view) { return std::nullopt; }

}  // namespace brisklet::platform
