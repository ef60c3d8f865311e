#pragma once

#include "Utility/Random/CompositeRandomGenerator.h"
#include "Utility/Lifetime/Singleton.h"

namespace Tavrin {
namespace Utility {

// The calling thread's Mersenne Twister generator of random bytes and text, made on
// the thread's first Instance() call and deleted when the thread ends; no lock is
// needed. For object ids in log prefixes (GenerateBase32(8)) and other values that
// may be predictable: anything a peer must not predict comes from
// CryptographicRandomGenerator.
class ThreadLocalRandomGenerator
    : public CompositeRandomGenerator,
      public ThreadLocalSingleton<ThreadLocalRandomGenerator, CreationPolicyNew<ThreadLocalRandomGenerator>>
{
private:
    friend struct CreationPolicyNew<ThreadLocalRandomGenerator>;
    ThreadLocalRandomGenerator();
};

} // namespace Utility
} // namespace Tavrin
