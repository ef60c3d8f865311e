/*
 * Runs a digest through OpenSSL's EVP calls, either in one go or as Init, Update and Final. The
 * two ways use separate contexts, and m_started tracks only the incremental one. Any failed step
 * ends in Fail, which throws with the class, digest and operation names.
 */
#include "Utility/Crypto/HashAlgorithmOpenSsl.h"

#include "Utility/Exceptions/TracedException.h"

#include <openssl/evp.h>

#include <new>
#include <string>

namespace Tavrin {
namespace Utility {

namespace {

EVP_MD_CTX* NewContext()
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr)
        throw std::bad_alloc();
    return context;
}

} // namespace

HashAlgorithmOpenSsl::HashAlgorithmOpenSsl(const evp_md_st* digest, std::size_t length, const char* className,
                                           const char* digestName)
    : m_digest(digest),
      m_length(length),
      m_className(className),
      m_digestName(digestName),
      m_context(NewContext()),
      m_oneShotContext(EVP_MD_CTX_new()),
      m_started(false)
{
    // The destructor does not run when a constructor throws, so the first context must be freed by
    // hand. If NewContext itself throws, there is nothing to free yet.
    if (m_oneShotContext == nullptr)
    {
        EVP_MD_CTX_free(m_context);
        throw std::bad_alloc();
    }
}

HashAlgorithmOpenSsl::~HashAlgorithmOpenSsl()
{
    EVP_MD_CTX_free(m_oneShotContext);
    EVP_MD_CTX_free(m_context);
}

std::size_t HashAlgorithmOpenSsl::GetHashLength() const { return m_length; }

std::size_t HashAlgorithmOpenSsl::ComputeImpl(const void* data, std::size_t size, void* out, std::size_t)
{
    // Each call initialises the context afresh, so one that failed halfway does not affect the
    // next. out must hold m_length bytes.
    if (EVP_DigestInit_ex2(m_oneShotContext, m_digest, nullptr) != 1
        || EVP_DigestUpdate(m_oneShotContext, data, size) != 1
        || EVP_DigestFinal_ex(m_oneShotContext, static_cast<unsigned char*>(out), nullptr) != 1)
        Fail("");
    return m_length;
}

void HashAlgorithmOpenSsl::InitImpl()
{
    // Cleared first so that a failed Init also ends any digest in progress, and later Updates
    // throw.
    m_started = false;
    if (EVP_DigestInit_ex2(m_context, m_digest, nullptr) != 1)
        Fail("_Init");
    m_started = true;
}

void HashAlgorithmOpenSsl::UpdateImpl(const void* data, std::size_t size)
{
    // OpenSSL dereferences an unset update function on a context that was never started.
    if (!m_started || EVP_DigestUpdate(m_context, data, size) != 1)
        Fail("_Update");
}

SimpleBuffer HashAlgorithmOpenSsl::FinalImpl()
{
    SimpleBuffer digest(m_length);
    const bool started = m_started;
    // Cleared before the result is known: after Final, whether it succeeds or throws, a new Init
    // is required.
    m_started = false;
    if (!started || EVP_DigestFinal_ex(m_context, digest.GetData(), nullptr) != 1)
        Fail("_Final");
    return digest;
}

void HashAlgorithmOpenSsl::Fail(const char* operation) const
{
    ThrowRuntimeException(TAVRIN_SOURCE_LOCATION,
                          std::string(m_className) + " " + m_digestName + operation + " failed");
}

} // namespace Utility
} // namespace Tavrin
