#pragma once

namespace brisklet::platform {

// Hands the memory the allocator keeps free back to the system, so that what a finished task
// used is not held after it.
void release_free_memory();

}  // namespace brisklet::platform
