#pragma once

// How this process's memory allocator gives freed memory back.
namespace ProcessMemory {

// Sets the C library's allocator so that what a thread frees goes back to
// the system, whichever thread it was and whether or not that thread still
// runs (CoreTunables::kAllocatorOwnMappingBytes, kAllocatorTrimBytes). Once,
// at the start of the program, before its threads; the program's tests that
// measure memory do the same.
void giveFreedMemoryBack();

}  // namespace ProcessMemory
