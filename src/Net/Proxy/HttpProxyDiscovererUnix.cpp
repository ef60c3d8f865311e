#include "Net/Proxy/HttpProxyDiscovererUnix.h"

#include "IO/IOServiceSingleton.h"
#include "IO/IOWorkGuard.h"
#include "Utility/Exceptions/BaseException.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Logging/LogPrefix.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Text/UrlForLog.h"
#include "Utility/Threading/CallersInside.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <vector>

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

// What the lookup thread owns: its question, its answer, and a way back to the
// discoverer that holds nothing of the I/O service.
class HttpProxyDiscovererUnix::Request
{
public:
    typedef std::function<void(const boost::shared_ptr<Request>&)> FinishedFunction;

    Request(const std::string& scheme, const std::string& host, const std::string& url,
            const HttpProxyHandler& handler, const std::string& logPrefix, const FinishedFunction& finished,
            const Platform::EnvironmentReader& environment)
        : scheme(scheme)
        , host(host)
        , url(url)
        , handler(handler)
        , logPrefix(logPrefix)
        , finished(finished)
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
        finished(self);
    }

    const std::string scheme;
    const std::string host;
    const std::string url;
    const HttpProxyHandler handler;
    const std::string logPrefix;
    const FinishedFunction finished;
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

// The discoverer's state, shared with the lookups' ways back. Only the discoverer
// touches the I/O service: it holds each pending lookup's work guard, and a lookup
// posts its completion through it, under the mutex, only while it is open. Closing
// (the destructor) drops the guards while the service certainly exists; a lookup
// that ends later finds it closed and ends without a word.
class HttpProxyDiscovererUnix::Impl
{
public:
    Impl(const Platform::EnvironmentReader& environment, IO::io_service& service)
        : logPrefix(Utility::MakeObjectLogPrefix("HttpProxyDiscoverer"))
        , mutex(TAVRIN_SOURCE_LOCATION, 0)
        , environment(environment)
        , service(service)
        , closed(false)
    {
    }

    void Add(const boost::shared_ptr<Request>& request)
    {
        Threading::ScopedLock lock(mutex);
        requests.emplace(request.get(), Pending{request, std::make_shared<IO::IOWorkGuard>(service)});
    }

    // The guard goes outside the lock: its end may wake the service.
    void Remove(Request* request)
    {
        std::shared_ptr<IO::IOWorkGuard> work;
        Threading::ScopedLock lock(mutex);
        const auto it = requests.find(request);
        if (it == requests.end())
            return;
        work = it->second.work;
        requests.erase(it);
    }

    // On the lookup thread.
    static void Post(const boost::weak_ptr<Impl>& weakImpl, const boost::shared_ptr<Request>& request)
    {
        const boost::shared_ptr<Impl> impl = weakImpl.lock();
        if (!impl)
            return;
        Threading::ScopedLock lock(impl->mutex);
        if (impl->closed)
            return;
        boost::asio::post(impl->service, [weakImpl, request] { OnFinished(weakImpl, request.get()); });
    }

    // On an I/O thread.
    static void OnFinished(const boost::weak_ptr<Impl>& weakImpl, Request* request)
    {
        const boost::shared_ptr<Impl> impl = weakImpl.lock();
        if (!impl)
            return;
        Pending found;
        {
            Threading::ScopedLock lock(impl->mutex);
            const auto it = impl->requests.find(request);
            if (impl->closed || it == impl->requests.end())
                return;
            found = it->second;
            impl->requests.erase(it);
            impl->inside.Enter();
        }
        found.request->handler(found.request->error, found.request->configuration);
        found.work.reset();
        Threading::ScopedLock lock(impl->mutex);
        impl->inside.Leave();
    }

    // No handler runs once this returns, but the one that made this call (a handler
    // that destroys its discoverer).
    void Close()
    {
        std::map<Request*, Pending> dropped;
        Threading::ScopedLock lock(mutex);
        closed = true;
        dropped.swap(requests);
        inside.WaitForOthers(mutex);
    }

    struct Pending
    {
        boost::shared_ptr<Request> request;
        std::shared_ptr<IO::IOWorkGuard> work;
    };

    const std::string logPrefix;
    Utility::HierarchicalMutex mutex;
    const Platform::EnvironmentReader environment;
    IO::io_service& service;
    bool closed;
    std::map<Request*, Pending> requests;
    // The threads inside a handler.
    Threading::CallersInside inside;
};

HttpProxyDiscovererUnix::HttpProxyDiscovererUnix() : HttpProxyDiscovererUnix(Platform::ProcessEnvironment()) {}

HttpProxyDiscovererUnix::HttpProxyDiscovererUnix(const Platform::EnvironmentReader& environment)
    : HttpProxyDiscovererUnix(environment, IO::IOServiceSingleton::Instance()->GetIOService())
{
}

HttpProxyDiscovererUnix::HttpProxyDiscovererUnix(const Platform::EnvironmentReader& environment,
                                                 IO::io_service& service)
    : m_impl(boost::make_shared<Impl>(environment, service))
{
    // Singletons go at exit in the reverse order of their making: the shared I/O
    // service, on which the discoverer holds work guards and posts completions, is
    // made first so that it outlives the discoverer.
    IO::IOServiceSingleton::Instance();
}

HttpProxyDiscovererUnix::~HttpProxyDiscovererUnix()
{
    m_impl->Close();
}

void HttpProxyDiscovererUnix::AsyncDiscoverProxyImpl(const std::string& scheme, const std::string& host,
                                                     const std::string& url, const HttpProxyHandler& handler)
{
    const boost::weak_ptr<Impl> weakImpl = m_impl;
    const boost::shared_ptr<Request> request = boost::make_shared<Request>(
        scheme, host, url, handler, m_impl->logPrefix,
        [weakImpl](const boost::shared_ptr<Request>& finished) { Impl::Post(weakImpl, finished); },
        m_impl->environment);
    m_impl->Add(request);
    try
    {
        boost::thread thread([request] { request->Run(request); });
        thread.detach();
    }
    catch (...)
    {
        // A lookup that never runs would hold its work guard, and with it the I/O
        // threads, for good.
        m_impl->Remove(request.get());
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
