#include "Net/Proxy/HttpProxyDiscovererUnix.h"

#include "IO/IOServiceSingleton.h"
#include "IO/IOWorkGuard.h"
#include "Utility/Exceptions/BaseException.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Logging/LogPrefix.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Text/UrlForLog.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>

namespace Tavrin {
namespace Net {

namespace {

const char ThreadPrefix[] = "[HttpProxyDiscovererThread] ";

void LogLine(Utility::LogLevel level, const std::string& text)
{
    Utility::LogAt{level}(text);
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    const std::size_t length = std::char_traits<char>::length(prefix);
    if (text.size() < length)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

} // namespace

class HttpProxyDiscovererUnix::Request
{
public:
    Request(const std::string& scheme, const std::string& host, const std::string& url,
            const HttpProxyHandler& handler, const std::string& logPrefix,
            const std::function<void(Request*)>& finished, const Platform::EnvironmentReader& environment)
        : scheme(scheme)
        , host(host)
        , url(url)
        , handler(handler)
        , logPrefix(logPrefix)
        , finished(finished)
        , work(IO::IOServiceSingleton::Instance()->GetIOService())
        , environment(environment)
    {
    }

    // On the lookup thread.
    void Run(const boost::shared_ptr<Request>& self)
    {
        try
        {
            LogLine(Utility::LogLevel::Info, std::string(ThreadPrefix) + "Started");
            DiscoverProxyConfiguration();
            LogLine(Utility::LogLevel::Info, std::string(ThreadPrefix) + "Stopped");
        }
        catch (const std::exception& e)
        {
            Utility::LogAt{Utility::LogLevel::Error}(e,
                                                     std::string(ThreadPrefix) + "An unexpected exception occurred.");
            error = Core::HasErrorCode(e) ? Core::GetErrorCode(e)
                                          : boost::system::error_code(EINTR, boost::system::generic_category());
        }
        catch (...)
        {
            LogLine(Utility::LogLevel::Error, std::string(ThreadPrefix) + "An unexpected exception occurred.");
            error = boost::system::error_code(EINTR, boost::system::generic_category());
        }
        // The posted function keeps the request (and its work guard) until the
        // completion has run.
        boost::asio::post(IO::IOServiceSingleton::Instance()->GetIOService(),
                          [self] { self->finished(self.get()); });
    }

    const std::string scheme;
    const std::string host;
    const std::string url;
    const HttpProxyHandler handler;
    const std::string logPrefix;
    const std::function<void(Request*)> finished;
    const IO::IOWorkGuard work;
    const Platform::EnvironmentReader environment;
    boost::system::error_code error;
    HttpProxyConfigurationPtr configuration;

private:
    void DiscoverProxyConfiguration()
    {
        LogLine(Utility::LogLevel::Debug, logPrefix + "[" + Utility::UrlForLog(url) + "] Started");
        std::vector<Platform::ProxyEntry> entries;
        if (!Platform::CopyProxiesForUrl(RewriteWebSocketUrl(url), environment, entries))
            Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "CFUrlCreateWithBytes failed");
        configuration = SelectConfiguration(entries);
        LogLine(Utility::LogLevel::Info, logPrefix + "[" + Utility::UrlForLog(url) + "] " + configuration->ToString());
    }
};

class HttpProxyDiscovererUnix::Impl
{
public:
    explicit Impl(const Platform::EnvironmentReader& environment)
        : logPrefix(Utility::MakeObjectLogPrefix("HttpProxyDiscoverer"))
        , mutex(TAVRIN_SOURCE_LOCATION, 0)
        , environment(environment)
    {
    }

    // On an I/O thread; the weak reference keeps a completion from reaching a
    // discoverer that is gone.
    static void OnFinished(const boost::weak_ptr<Impl>& weakImpl, Request* request)
    {
        const boost::shared_ptr<Impl> impl = weakImpl.lock();
        if (!impl)
            return;
        boost::shared_ptr<Request> found;
        {
            Threading::ScopedLock lock(impl->mutex);
            const auto it = impl->requests.find(request);
            if (it == impl->requests.end())
                return;
            found = it->second;
            impl->requests.erase(it);
        }
        found->handler(found->error, found->configuration);
    }

    const std::string logPrefix;
    Utility::HierarchicalMutex mutex;
    const Platform::EnvironmentReader environment;
    std::map<Request*, boost::shared_ptr<Request>> requests;
};

HttpProxyDiscovererUnix::HttpProxyDiscovererUnix() : HttpProxyDiscovererUnix(Platform::ProcessEnvironment()) {}

HttpProxyDiscovererUnix::HttpProxyDiscovererUnix(const Platform::EnvironmentReader& environment)
    : m_impl(boost::make_shared<Impl>(environment))
{
    // Singletons go at exit in the reverse order of their making: the shared I/O
    // service, on which requests hold work guards and post their completions, is
    // made first so that it outlives the discoverer.
    IO::IOServiceSingleton::Instance();
}

HttpProxyDiscovererUnix::~HttpProxyDiscovererUnix() = default;

void HttpProxyDiscovererUnix::AsyncDiscoverProxyImpl(const std::string& scheme, const std::string& host,
                                                     const std::string& url, const HttpProxyHandler& handler)
{
    const boost::weak_ptr<Impl> weakImpl = m_impl;
    const boost::shared_ptr<Request> request = boost::make_shared<Request>(
        scheme, host, url, handler, m_impl->logPrefix,
        [weakImpl](Request* finished) { Impl::OnFinished(weakImpl, finished); }, m_impl->environment);
    {
        Threading::ScopedLock lock(m_impl->mutex);
        m_impl->requests[request.get()] = request;
    }
    try
    {
        boost::thread thread([request] { request->Run(request); });
        thread.detach();
    }
    catch (...)
    {
        // A request that never runs would hold its work guard, and with it the I/O
        // threads, for good.
        {
            Threading::ScopedLock lock(m_impl->mutex);
            m_impl->requests.erase(request.get());
        }
        throw;
    }
}

HttpProxyConfigurationPtr HttpProxyDiscovererUnix::SelectConfiguration(const std::vector<Platform::ProxyEntry>& entries)
{
    for (const Platform::ProxyEntry& entry : entries)
    {
        switch (entry.type)
        {
        case Platform::ProxyType::None:
            return boost::make_shared<HttpProxyConfiguration>();
        case Platform::ProxyType::Http:
        case Platform::ProxyType::Https:
            if (!entry.hasHost || !entry.hasPort || entry.host.empty() || entry.port < 1 || entry.port > 65535)
                break;
            if (entry.hasUserName && entry.hasPassword && !entry.userName.empty() && !entry.password.empty())
                return boost::make_shared<HttpProxyConfiguration>(entry.host, static_cast<std::uint32_t>(entry.port),
                                                                  entry.userName, entry.password);
            return boost::make_shared<HttpProxyConfiguration>(entry.host, static_cast<std::uint32_t>(entry.port),
                                                              "", "");
        case Platform::ProxyType::Other:
            break;
        }
    }
    return boost::make_shared<HttpProxyConfiguration>();
}

std::string HttpProxyDiscovererUnix::RewriteWebSocketUrl(const std::string& url)
{
    if (StartsWithNoCase(url, "ws://") || StartsWithNoCase(url, "wss://"))
        return "http" + url.substr(2);
    return url;
}

} // namespace Net
} // namespace Tavrin
