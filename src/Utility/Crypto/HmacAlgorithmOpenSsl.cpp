#include "Utility/Crypto/HmacAlgorithmOpenSsl.h"

#include "Utility/Crypto/OpenSslAlgorithms.h"
#include "Utility/Exceptions/TracedException.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <new>
#include <string>

namespace Tavrin {
namespace Utility {

namespace {

// A context for the HMAC algorithm, or null when OpenSSL does not offer it (the first
// Start then fails and reports that).
evp_mac_ctx_st* NewContext()
{
    EVP_MAC* const hmac = OpenSslHmac();
    if (hmac == nullptr)
        return nullptr;
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(hmac);
    if (context == nullptr)
        throw std::bad_alloc();
    return context;
}

void Wipe(SimpleBuffer& buffer) { OPENSSL_cleanse(buffer.GetData(), buffer.GetSize()); }

} // namespace

HmacAlgorithmOpenSsl::HmacAlgorithmOpenSsl(const char* digestName, std::size_t length, const char* className)
    : m_digestName(digestName), m_length(length), m_className(className), m_active(false)
{
    m_context.mac = NewContext();
    try
    {
        m_oneShotContext.mac = NewContext();
    }
    catch (...)
    {
        EVP_MAC_CTX_free(m_context.mac);
        throw;
    }
}

HmacAlgorithmOpenSsl::~HmacAlgorithmOpenSsl()
{
    EVP_MAC_CTX_free(m_oneShotContext.mac);
    EVP_MAC_CTX_free(m_context.mac);
    Wipe(m_key);
}

std::size_t HmacAlgorithmOpenSsl::GetHashLength() const { return m_length; }

void HmacAlgorithmOpenSsl::SetKey(const void* key, std::size_t size)
{
    SimpleBuffer copy(key, size);
    m_key.Swap(copy);
    Wipe(copy);
    // An incremental HMAC in progress keeps the key it started with.
    m_context.keyed = false;
    m_oneShotContext.keyed = false;
}

bool HmacAlgorithmOpenSsl::Start(Context& context)
{
    if (context.mac == nullptr)
        return false;
    if (context.keyed)
        return EVP_MAC_init(context.mac, nullptr, 0, nullptr) == 1;

    OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(m_digestName), 0),
        OSSL_PARAM_construct_end(),
    };
    // A null key means "keep the previous key" to OpenSSL; an empty key is a real key
    // of length 0, so the buffer's (never null) pointer is passed either way.
    if (EVP_MAC_init(context.mac, m_key.GetData(), m_key.GetSize(), parameters) != 1)
        return false;
    context.keyed = true;
    return true;
}

std::size_t HmacAlgorithmOpenSsl::ComputeImpl(const void* data, std::size_t size, void* out, std::size_t)
{
    if (!Start(m_oneShotContext)
        || EVP_MAC_update(m_oneShotContext.mac, static_cast<const unsigned char*>(data), size) != 1
        || EVP_MAC_final(m_oneShotContext.mac, static_cast<unsigned char*>(out), nullptr, m_length) != 1)
        Fail(" HMAC failed");
    return m_length;
}

void HmacAlgorithmOpenSsl::InitImpl()
{
    m_active = false;
    if (!Start(m_context))
        Fail(" HMAC_Init_ex failed");
    m_active = true;
}

void HmacAlgorithmOpenSsl::UpdateImpl(const void* data, std::size_t size)
{
    if (!m_active || EVP_MAC_update(m_context.mac, static_cast<const unsigned char*>(data), size) != 1)
        Fail(" HMAC_Update failed");
}

SimpleBuffer HmacAlgorithmOpenSsl::FinalImpl()
{
    SimpleBuffer digest(m_length);
    const bool active = m_active;
    m_active = false;
    if (!active || EVP_MAC_final(m_context.mac, digest.GetData(), nullptr, m_length) != 1)
        Fail(" HMAC_Final failed");
    return digest;
}

void HmacAlgorithmOpenSsl::Fail(const char* operation) const
{
    ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, std::string(m_className) + operation);
}

} // namespace Utility
} // namespace Tavrin
