#include "Net/Curl/SharedTrustStore.h"

#include "Support/SelfSignedCertificate.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using Tavrin::Net::Curl::ShareTrustStore;
using Tavrin::Net::Curl::TrustStoreLifetime;

struct ContextFree
{
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
typedef std::unique_ptr<SSL_CTX, ContextFree> ContextPtr;

ContextPtr NewContext()
{
    return ContextPtr(SSL_CTX_new(TLS_client_method()));
}

// A self-signed CA certificate named name, written to path (replaced, so that the
// file is a new one).
void WriteCa(const std::string& path, const std::string& name)
{
    const Tavrin::Testing::SelfSignedCertificate ca(name);
    const std::string temporary = path + ".new";
    FILE* file = std::fopen(temporary.c_str(), "w");
    ASSERT_NE(file, nullptr);
    PEM_write_X509(file, ca.certificate);
    std::fclose(file);
    boost::filesystem::rename(temporary, path);
}

int CertificateCount(SSL_CTX* context)
{
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context)));
}

class SharedTrustStoreTest : public ::testing::Test
{
protected:
    SharedTrustStoreTest() : caFile((directory.Path() / "ca.pem").string()) { WriteCa(caFile, "first"); }

    Tavrin::Testing::TemporaryDirectory directory;
    const std::string caFile;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

TEST_F(SharedTrustStoreTest, RegressionLaterContextsShareTheFirstContextsStoreInsteadOfACopyEach)
{
    const ContextPtr first = NewContext();
    const ContextPtr second = NewContext();
    ASSERT_TRUE(ShareTrustStore(first.get(), caFile, start));
    ASSERT_TRUE(ShareTrustStore(second.get(), caFile, start + TrustStoreLifetime - std::chrono::milliseconds(1)));
    EXPECT_EQ(SSL_CTX_get_cert_store(second.get()), SSL_CTX_get_cert_store(first.get()));
    EXPECT_EQ(CertificateCount(second.get()), 1);
}

TEST_F(SharedTrustStoreTest, StoreIsLoadedAnewWhenTheCaFileChangesOrTheStoreIsOld)
{
    const ContextPtr first = NewContext();
    ASSERT_TRUE(ShareTrustStore(first.get(), caFile, start));

    const ContextPtr old = NewContext();
    ASSERT_TRUE(ShareTrustStore(old.get(), caFile, start + TrustStoreLifetime));
    EXPECT_NE(SSL_CTX_get_cert_store(old.get()), SSL_CTX_get_cert_store(first.get()));
    EXPECT_EQ(CertificateCount(old.get()), 1);

    WriteCa(caFile, "second");
    const ContextPtr changed = NewContext();
    ASSERT_TRUE(ShareTrustStore(changed.get(), caFile, start + TrustStoreLifetime));
    EXPECT_NE(SSL_CTX_get_cert_store(changed.get()), SSL_CTX_get_cert_store(old.get()));
    EXPECT_EQ(CertificateCount(changed.get()), 1);

    const ContextPtr noExtra = NewContext();
    ASSERT_TRUE(ShareTrustStore(noExtra.get(), "", start + TrustStoreLifetime));
    EXPECT_NE(SSL_CTX_get_cert_store(noExtra.get()), SSL_CTX_get_cert_store(changed.get()));
    EXPECT_EQ(CertificateCount(noExtra.get()), 0);
}

TEST_F(SharedTrustStoreTest, UnreadableCaFileFailsAndKeepsNothing)
{
    const std::string missing = (directory.Path() / "missing.pem").string();
    const ContextPtr first = NewContext();
    EXPECT_FALSE(ShareTrustStore(first.get(), missing, start));
    WriteCa(missing, "late");
    const ContextPtr second = NewContext();
    ASSERT_TRUE(ShareTrustStore(second.get(), missing, start));
    EXPECT_NE(SSL_CTX_get_cert_store(second.get()), SSL_CTX_get_cert_store(first.get()));
    EXPECT_EQ(CertificateCount(second.get()), 1);
}

} // namespace
