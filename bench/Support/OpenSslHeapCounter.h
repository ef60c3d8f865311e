#pragma once

// OpenSSL's allocations counted with the rest of the heap (LiveHeapCounter.h):
// CountOpenSslHeap() hands OpenSSL the counted malloc, realloc and free. Call it
// before OpenSSL allocates anything.

#include "Support/LiveHeapCounter.h"

#include <openssl/crypto.h>

#include <cstddef>

namespace Tavrin {
namespace Bench {

inline void* OpenSslMalloc(std::size_t size, const char*, int)
{
    return Testing::CountedMalloc(size);
}
inline void* OpenSslRealloc(void* p, std::size_t size, const char*, int)
{
    return Testing::CountedRealloc(p, size);
}
inline void OpenSslFree(void* p, const char*, int)
{
    Testing::CountedFree(p);
}

inline void CountOpenSslHeap()
{
    CRYPTO_set_mem_functions(&OpenSslMalloc, &OpenSslRealloc, &OpenSslFree);
}

} // namespace Bench
} // namespace Tavrin
