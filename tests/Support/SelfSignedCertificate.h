#pragma once

// A fresh P-256 key and a self-signed certificate of it for the name given, valid from
// now for an hour: a TLS server or a trust store in a test, with nothing on disk.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace Tavrin {
namespace Testing {

struct SelfSignedCertificate
{
    explicit SelfSignedCertificate(const std::string& name)
        : key(EVP_EC_gen("P-256")), certificate(X509_new())
    {
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* subject = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()),
                                   -1, -1, 0);
        X509_set_issuer_name(certificate, subject);
        X509_sign(certificate, key, EVP_sha256());
    }
    ~SelfSignedCertificate()
    {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    SelfSignedCertificate(const SelfSignedCertificate&) = delete;
    SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

    EVP_PKEY* const key;
    X509* const certificate;
};

} // namespace Testing
} // namespace Tavrin
