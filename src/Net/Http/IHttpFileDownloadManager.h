#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace Tavrin {
namespace Net {
class HttpUri;

// Downloads whole files to a destination of the caller's.
class IHttpFileDownloadManager : private boost::noncopyable
{
public:
    typedef boost::function<void(const boost::system::error_code&, const std::string&)> DownloadHandler;

    virtual ~IHttpFileDownloadManager() = default;

    bool IsStopped() { return IsStoppedImpl(); }
    void Stop() { StopImpl(); }
    // The handler is called once, never inline: with a zero code and the file's media
    // type once the file is at the destination, or with the error and an empty text.
    void AsyncDownloadFile(const HttpUri& fileUri, const boost::filesystem::path& destination,
                           const DownloadHandler& handler)
    {
        AsyncDownloadFileImpl(fileUri, destination, handler);
    }

private:
    virtual bool IsStoppedImpl() = 0;
    virtual void StopImpl() = 0;
    virtual void AsyncDownloadFileImpl(const HttpUri& fileUri, const boost::filesystem::path& destination,
                                       const DownloadHandler& handler) = 0;
};

typedef boost::shared_ptr<IHttpFileDownloadManager> IHttpFileDownloadManagerPtr;

} // namespace Net
} // namespace Tavrin
