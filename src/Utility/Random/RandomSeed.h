#pragma once

#include <cstdint>

namespace Tavrin {
namespace Utility {

// A seed for the Mersenne Twister generators: the steady clock in nanoseconds plus a
// process-wide counter plus one, XOR the process id, so that generators made in the
// same nanosecond still differ. Thread-safe. The seed is predictable by design: it is
// for object ids in logs, jitter and random choices, never for secrets (see
// CryptographicRandomByteGenerator).
std::uint64_t MakeRandomSeed();

} // namespace Utility
} // namespace Tavrin
