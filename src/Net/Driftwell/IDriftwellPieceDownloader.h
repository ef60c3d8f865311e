#pragma once

#include "IO/Chrono.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Utility {
class SimpleBuffer;
}
namespace Net {
namespace Driftwell {

// One piece fetched into a piece-sized buffer, from a peer or from the file server.
// Runs on the file's actor queue.
class IDriftwellPieceDownloader : private boost::noncopyable
{
public:
    typedef boost::function<void(const boost::system::error_code&)> CompletionHandler;

    virtual ~IDriftwellPieceDownloader() = default;

    // "Peer " + the peer id, or the file URL: the source in log lines.
    std::string GetSource() const { return GetSourceImpl(); }
    std::uint64_t GetPieceLength() const { return GetPieceLengthImpl(); }
    bool IsStarted() const { return IsStartedImpl(); }
    // Fills the first GetPieceLength bytes of the buffer. The handler is called at most
    // once, never inline, as a work item of the file's queue: zero when the bytes are
    // in, else the error. It is not called once the downloader is destroyed.
    void AsyncDownloadPiece(const boost::shared_ptr<Utility::SimpleBuffer>& buffer,
                            Chrono::steady_clock::duration timeout, const CompletionHandler& handler)
    {
        AsyncDownloadPieceImpl(buffer, timeout, CompletionHandler(handler));
    }
    // Ends a download that has not ended with operation canceled (posted, like every
    // completion); nothing after that writes into the buffer.
    void Cancel() { CancelImpl(); }

private:
    virtual std::string GetSourceImpl() const = 0;
    virtual std::uint64_t GetPieceLengthImpl() const = 0;
    virtual bool IsStartedImpl() const = 0;
    virtual void AsyncDownloadPieceImpl(const boost::shared_ptr<Utility::SimpleBuffer>& buffer,
                                        Chrono::steady_clock::duration timeout, CompletionHandler handler) = 0;
    virtual void CancelImpl() = 0;
};

typedef boost::shared_ptr<IDriftwellPieceDownloader> IDriftwellPieceDownloaderPtr;

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
