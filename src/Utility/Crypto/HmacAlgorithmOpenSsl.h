#pragma once

#include "Utility/Crypto/IHmacAlgorithm.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <cstddef>

struct evp_mac_ctx_st;

namespace Tavrin {
namespace Utility {

// HMAC over OpenSSL's EVP_MAC interface; the classes below only choose the digest.
// The key is wiped from memory when it is replaced and when the object goes.
class HmacAlgorithmOpenSsl : public IHmacAlgorithm
{
public:
    ~HmacAlgorithmOpenSsl() override;

    std::size_t GetHashLength() const override;
    void SetKey(const void* key, std::size_t size) override;

protected:
    // digestName is OpenSSL's name of the digest ("SHA256"); className names the
    // object in error texts ("HmacAlgorithmSha256OpenSsl HMAC_Init_ex failed").
    // The key starts empty.
    HmacAlgorithmOpenSsl(const char* digestName, std::size_t length, const char* className);

    std::size_t ComputeImpl(const void* data, std::size_t size, void* out, std::size_t outSize) override;
    void InitImpl() override;
    void UpdateImpl(const void* data, std::size_t size) override;
    SimpleBuffer FinalImpl() override;

private:
    // A MAC context and whether it holds the current key; a keyed context restarts
    // without working through the key again.
    struct Context
    {
        evp_mac_ctx_st* mac = nullptr;
        bool keyed = false;
    };

    bool Start(Context& context);
    [[noreturn]] void Fail(const char* operation) const;

    const char* const m_digestName;
    const std::size_t m_length;
    const char* const m_className;
    SimpleBuffer m_key;
    Context m_context;
    bool m_active;
    // A context of its own, so that a one-shot HMAC leaves an incremental one intact.
    Context m_oneShotContext;
};

} // namespace Utility
} // namespace Tavrin
