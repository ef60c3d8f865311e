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

// The controller of one file: ties its parts together through the file's mediator
// and decides when the download starts and ends. Runs on the file's actor queue.
class IDriftwellEngine : private boost::noncopyable
{
public:
    typedef boost::function<void(const boost::system::error_code&, const std::string&)> RequestHandler;

    virtual ~IDriftwellEngine() = default;

    bool IsStarted() const { return IsStartedImpl(); }
    bool IsStopped() const { return IsStoppedImpl(); }
    // The completion is posted to the I/O service at most once, when the file's work
    // has ended: stopped, completed with no peer left to serve, or failed (other than
    // by our own stop).
    void StartDownloading(const boost::function<void()>& completion) { StartDownloadingImpl(completion); }
    void StopDownloading() { StopDownloadingImpl(); }
    // A stream of a session that the peer opened; it goes to the peer table, which
    // decides whether it replaces one the peer has already.
    void AddPeer(const std::string& peer, const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream)
    {
        AddPeerImpl(peer, stream);
    }
    void DownloadFile(const boost::filesystem::path& destination, const RequestHandler& handler)
    {
        DownloadFileImpl(destination, handler);
    }

private:
    virtual bool IsStartedImpl() const = 0;
    virtual bool IsStoppedImpl() const = 0;
    virtual void StartDownloadingImpl(const boost::function<void()>& completion) = 0;
    virtual void StopDownloadingImpl() = 0;
    virtual void AddPeerImpl(const std::string& peer,
                             const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream) = 0;
    virtual void DownloadFileImpl(const boost::filesystem::path& destination, const RequestHandler& handler) = 0;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
