// The fast-mode roles of the executable, until fast mode is built: nothing is remembered, so
// there is nothing to remove, and no helper can serve.
#include "app/startup.h"

namespace brisklet::app {

int forget_fast_mode_main() { return 1; }

int run_elevated_helper(const std::vector<std::string>&) { return 2; }

}  // namespace brisklet::app
