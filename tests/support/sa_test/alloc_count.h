// Counts heap allocations made through operator new, for the benchmarks'
// "allocations per package" figures. Linking this library replaces the
// global operator new and delete of the program (malloc and free beneath,
// plus one relaxed atomic increment per allocation).
#pragma once

#include <cstdint>

namespace satest {

// Allocations through operator new since the program started.
uint64_t AllocCount();

}  // namespace satest
