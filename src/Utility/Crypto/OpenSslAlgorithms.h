#pragma once

// The OpenSSL algorithm objects the digests use, fetched once per process from the
// default library context (an explicit fetch spares every Init OpenSSL 3's implicit
// lookup). Each is null when the provider does not offer it; the first call that
// uses it then fails and reports that. The objects live until the process ends.

struct evp_md_st;
struct evp_mac_st;

namespace Tavrin {
namespace Utility {

const evp_md_st* OpenSslSha1();
const evp_md_st* OpenSslSha256();
const evp_md_st* OpenSslMd5();
evp_mac_st* OpenSslHmac();

} // namespace Utility
} // namespace Tavrin
