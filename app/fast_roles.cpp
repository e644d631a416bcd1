// The fast-mode roles of the executable: the elevated helper and the removal of a remembered
// fast mode.
#include "app/startup.h"
#include "modules/fast/fast_mode.h"

namespace brisklet::app {

int forget_fast_mode_main() { return fast::forget_fast_mode_main(); }

int run_elevated_helper(const std::vector<std::string>& args) { return fast::run_elevated_helper(args); }

}  // namespace brisklet::app
