#include "Net/Curl/SharedTrustStore.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <sys/stat.h>

#include <mutex>

namespace Tavrin {
namespace Net {
namespace Curl {

const std::chrono::hours TrustStoreLifetime(24);

namespace {

// Which file, and which version of it: a file written anew (or replaced) differs in
// one of these.
struct FileIdentity
{
    std::string path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};

    bool operator==(const FileIdentity& other) const
    {
        return path == other.path && exists == other.exists && device == other.device && inode == other.inode &&
               size == other.size && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileIdentity Identify(const std::string& path)
{
    FileIdentity identity;
    identity.path = path;
    struct stat status;
    if (!path.empty() && ::stat(path.c_str(), &status) == 0)
    {
        identity.exists = true;
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
        identity.size = status.st_size;
        identity.modified = status.st_mtim;
    }
    return identity;
}

struct KeptStore
{
    std::mutex mutex;
    X509_STORE* store = nullptr;
    FileIdentity extraCaFile;
    std::chrono::steady_clock::time_point loaded;
};

// Never destroyed: contexts may still be made while the process exits.
KeptStore& Kept()
{
    static KeptStore* const kept = new KeptStore;
    return *kept;
}

} // namespace

bool ShareTrustStore(SSL_CTX* context, const std::string& extraCaFile, std::chrono::steady_clock::time_point now)
{
    const FileIdentity identity = Identify(extraCaFile);
    KeptStore& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.store != nullptr && kept.extraCaFile == identity && now - kept.loaded < TrustStoreLifetime)
    {
        // Takes a reference of its own and frees the context's copy.
        SSL_CTX_set1_cert_store(context, kept.store);
        return true;
    }
    X509_STORE* own = SSL_CTX_get_cert_store(context);
    if (own == nullptr || (!extraCaFile.empty() && X509_STORE_load_file(own, extraCaFile.c_str()) != 1))
        return false;
    if (X509_STORE_up_ref(own) != 1)
        return true;
    X509_STORE_free(kept.store);
    kept.store = own;
    kept.extraCaFile = identity;
    kept.loaded = now;
    return true;
}

} // namespace Curl
} // namespace Net
} // namespace Tavrin
