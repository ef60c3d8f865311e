#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace Tavrin {
namespace IO {
namespace Channels {
class IManagedStreamChannel;
}
} // namespace IO
namespace Net {
namespace Driftwell {

// One file of the download service: its download and the serving of its pieces.
class IDriftwellFile : private boost::noncopyable
{
public:
    typedef boost::function<void(const boost::system::error_code&, const std::string&)> RequestHandler;

    virtual ~IDriftwellFile() = default;

    bool IsStarted() const { return IsStartedImpl(); }
    // The finish callback is posted at most once, when the file's work has ended.
    void StartDownloading(const boost::function<void()>& finished) { StartDownloadingImpl(finished); }
    bool IsStopped() const { return IsStoppedImpl(); }
    void StopDownloading() { StopDownloadingImpl(); }
    void AddPeer(const std::string& peer, const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream)
    {
        AddPeerImpl(peer, stream);
    }
    // The handler gets a zero code and the media type once the file is copied to the
    // destination, or the error and an empty text.
    void DownloadFile(const boost::filesystem::path& destination, const RequestHandler& handler)
    {
        DownloadFileImpl(destination, handler);
    }

private:
    virtual bool IsStartedImpl() const = 0;
    virtual void StartDownloadingImpl(const boost::function<void()>& finished) = 0;
    virtual bool IsStoppedImpl() const = 0;
    virtual void StopDownloadingImpl() = 0;
    virtual void AddPeerImpl(const std::string& peer,
                             const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream) = 0;
    virtual void DownloadFileImpl(const boost::filesystem::path& destination, const RequestHandler& handler) = 0;
};

typedef boost::shared_ptr<IDriftwellFile> IDriftwellFilePtr;

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
