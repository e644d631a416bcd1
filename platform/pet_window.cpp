/*
 * Holds the installed pet window backend in one function-local static. Lookups return its raw
 * pointer, which is null before any install.
 */
#include "platform/pet_window.h"

#include <atomic>

namespace brisklet::platform {
namespace {

std::shared_ptr<PetWindowBackend>& installed() {
    static std::shared_ptr<PetWindowBackend> backend;
    return backend;
}

}  // namespace

PetWindowBackend* pet_window_backend() { return installed().get(); }

void install_pet_window_backend(std::shared_ptr<PetWindowBackend> backend) { installed() = std::move(backend); }

}  // namespace brisklet::platform
