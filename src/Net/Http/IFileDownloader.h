#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace Tavrin {
namespace Net {

// Downloads one resource into a local file. The handler is called exactly once, with
// success and the final reply's content type, or with the error and an empty string.
class IFileDownloader : private boost::noncopyable
{
public:
    typedef boost::function<void(const boost::system::error_code&, const std::string& contentType)> DownloadHandler;

    virtual ~IFileDownloader() = default;

    virtual void AsyncDownload(const boost::filesystem::path& filePath, const DownloadHandler& handler) = 0;
    // True from the first AsyncDownload on, also after the handler has run.
    virtual bool IsDownloading() const = 0;
};

typedef boost::shared_ptr<IFileDownloader> IFileDownloaderPtr;

} // namespace Net
} // namespace Tavrin
