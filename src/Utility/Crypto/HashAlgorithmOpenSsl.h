#pragma once

#include "Utility/Crypto/IHashAlgorithm.h"

#include <cstddef>

struct evp_md_st;
struct evp_md_ctx_st;

namespace Tavrin {
namespace Utility {

// A digest of OpenSSL's EVP interface; the classes below only choose the algorithm.
// A new object has no digest in progress: Init comes before Update and Final.
class HashAlgorithmOpenSsl : public IHashAlgorithm
{
public:
    ~HashAlgorithmOpenSsl() override;

    std::size_t GetHashLength() const override;

protected:
    // className and digestName name the object and the algorithm in error texts
    // ("HashAlgorithmSha1OpenSsl SHA1_Init failed").
    HashAlgorithmOpenSsl(const evp_md_st* digest, std::size_t length, const char* className, const char* digestName);

    std::size_t ComputeImpl(const void* data, std::size_t size, void* out, std::size_t outSize) override;
    void InitImpl() override;
    void UpdateImpl(const void* data, std::size_t size) override;
    SimpleBuffer FinalImpl() override;

private:
    [[noreturn]] void Fail(const char* operation) const;

    const evp_md_st* const m_digest;
    const std::size_t m_length;
    const char* const m_className;
    const char* const m_digestName;
    evp_md_ctx_st* const m_context;
    // A context of its own, so that a one-shot digest leaves an incremental one intact.
    evp_md_ctx_st* const m_oneShotContext;
    bool m_started;
};

} // namespace Utility
} // namespace Tavrin
