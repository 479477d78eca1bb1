#include "core/ProcessMemory.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "core/CoreTunables.h"

namespace ProcessMemory {

void giveFreedMemoryBack() {
#ifdef __GLIBC__
  // Fixed values also turn off the allocator's own raising of both after a
  // large block is freed.
  mallopt(M_MMAP_THRESHOLD, CoreTunables::kAllocatorOwnMappingBytes);
  mallopt(M_TRIM_THRESHOLD, CoreTunables::kAllocatorTrimBytes);
#endif
}

}  // namespace ProcessMemory
