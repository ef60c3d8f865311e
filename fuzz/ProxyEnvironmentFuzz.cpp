// The proxy environment on arbitrary input: the first line is the URL looked up (as
// the discoverer rewrites it), each further line the value of one proxy variable in
// the order below (an empty line leaves it unset). The reader never fails in any
// other way than refusing a URL without scheme or host, gives at most one entry, and
// the discoverer's choice among the entries is a proxy on a port it can use or none.
#include "Net/Proxy/HttpProxyConfiguration.h"
#include "Net/Proxy/HttpProxyDiscovererUnix.h"
#include "Platform/ProxySettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const kVariables[] = {"http_proxy",  "https_proxy", "HTTPS_PROXY", "ws_proxy", "all_proxy",
                                  "ALL_PROXY",   "no_proxy",    "NO_PROXY",    "HTTP_PROXY"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Tavrin;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = input.find('\n', start);
        lines.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::map<std::string, std::string> environment;
    for (std::size_t i = 1; i < lines.size() && i <= sizeof kVariables / sizeof kVariables[0]; ++i)
        if (!lines[i].empty())
            environment[kVariables[i - 1]] = lines[i];
    const Platform::EnvironmentReader reader = [&environment](const std::string& name, std::string& value) {
        const auto it = environment.find(name);
        if (it == environment.end())
            return false;
        value = it->second;
        return true;
    };

    std::vector<Platform::ProxyEntry> entries;
    const bool found =
        Platform::CopyProxiesForUrl(Net::HttpProxyDiscovererUnix::RewriteWebSocketUrl(lines[0]), reader, entries);
    if ((!found && !entries.empty()) || entries.size() > 1)
        std::abort();
    for (const Platform::ProxyEntry& entry : entries)
        if (entry.port < 0 || (entry.type == Platform::ProxyType::None && entry.hasHost))
            std::abort();
    const Net::HttpProxyConfigurationPtr chosen = Net::HttpProxyDiscovererUnix::SelectConfiguration(entries);
    if (!chosen || (chosen->IsEnabled() && (chosen->GetHost().empty() || chosen->GetPort() > 65535)))
        std::abort();
    if (chosen->HasCredentials() && chosen->GetPassword().empty())
        std::abort();
    (void)chosen->ToString();
    return 0;
}
