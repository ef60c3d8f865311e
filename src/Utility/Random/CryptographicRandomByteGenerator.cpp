#include "Utility/Random/CryptographicRandomByteGenerator.h"

#include "Utility/Exceptions/TracedException.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

namespace Tavrin {
namespace Utility {

namespace {

// Requests up to this size are served from the thread's block; larger ones go to
// RAND_bytes directly, whose cost per call is then small beside the bytes.
const std::size_t kLargestBuffered = 256;
const std::size_t kBlockSize = 4096;

void FillFromOpenSsl(unsigned char* next, std::size_t size)
{
    // RAND_bytes takes an int count.
    while (size > 0)
    {
        const std::size_t chunk = std::min<std::size_t>(size, INT_MAX);
        if (RAND_bytes(next, static_cast<int>(chunk)) != 1)
            ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "CryptographicRandomByteGenerator RAND_bytes failed");
        next += chunk;
        size -= chunk;
    }
}

// Counts the forks of this process in the child: a block drawn before a fork is in
// both processes' memory, and handing it out in both would give them the same ids.
std::atomic<std::uint64_t> g_forks{0};

void OnForkInChild()
{
    g_forks.fetch_add(1, std::memory_order_relaxed);
}

bool RegisterForkHandler()
{
    return pthread_atfork(nullptr, nullptr, &OnForkInChild) == 0;
}

// The calling thread's block of bytes from OpenSSL's generator. Each call to
// RAND_bytes costs thousands of instructions (the provider lookup of OpenSSL 3)
// whatever its size, and edge message ids and masking keys are drawn by the
// thousand; one call fills the block for some hundreds of them. A byte handed out
// is wiped from the block at once, so that what the block still holds is only what
// nobody has seen yet.
struct RandomBlock
{
    unsigned char bytes[kBlockSize];
    std::size_t used = kBlockSize;
    std::uint64_t forks = 0;

    RandomBlock() = default;
    RandomBlock(const RandomBlock&) = delete;
    RandomBlock& operator=(const RandomBlock&) = delete;
    ~RandomBlock() { OPENSSL_cleanse(bytes, sizeof bytes); }

    void Take(unsigned char* out, std::size_t size)
    {
        static const bool forkHandlerRegistered = RegisterForkHandler();
        const std::uint64_t forksNow = g_forks.load(std::memory_order_relaxed);
        // Without the fork handler a child could not be told from its parent.
        if (!forkHandlerRegistered)
            return FillFromOpenSsl(out, size);
        if (forksNow != forks)
        {
            OPENSSL_cleanse(bytes, sizeof bytes);
            used = kBlockSize;
            forks = forksNow;
        }
        if (kBlockSize - used < size)
        {
            FillFromOpenSsl(bytes, kBlockSize);
            used = 0;
        }
        std::memcpy(out, bytes + used, size);
        OPENSSL_cleanse(bytes + used, size);
        used += size;
    }
};

thread_local RandomBlock t_block;

} // namespace

void CryptographicRandomByteGenerator::Generate(void* buffer, std::size_t size)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    if (size == 0)
        return;
    if (size > kLargestBuffered)
        return FillFromOpenSsl(out, size);
    t_block.Take(out, size);
}

} // namespace Utility
} // namespace Tavrin
