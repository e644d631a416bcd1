/*
 * Asks the C library's allocator to return freed heap memory to the system.
 */
#include "platform/free_memory.h"

#include <malloc.h>

namespace brisklet::platform {

void release_free_memory() { ::malloc_trim(0); }

}  // namespace brisklet::platform
