#pragma once

#include "Net/Driftwell/IDriftwellPieceDownloader.h"

#include <boost/enable_shared_from_this.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
}
namespace Net {
namespace Driftwell {

class IDriftwellBlockRequester;

// One piece from one connected peer: every block of it requested at once through
// the file's block requester, each block's bytes at its own offset of the buffer.
// The first block that fails ends the piece with its error and cancels the others;
// the last that succeeds ends it with success. ECONNRESET when the peer is not
// connected at the start.
class DriftwellPieceDownloaderPeer : public IDriftwellPieceDownloader,
                                     public boost::enable_shared_from_this<DriftwellPieceDownloaderPeer>
{
public:
    // The pointers are the file's and outlive the downloader; a block length of 0
    // counts as 1.
    static boost::shared_ptr<DriftwellPieceDownloaderPeer> Create(const IO::ActorQueueProxy* proxy,
                                                                  IDriftwellBlockRequester* blockRequester,
                                                                  const std::string& peer, std::size_t piece,
                                                                  std::uint64_t blockLength);

private:
    DriftwellPieceDownloaderPeer(const IO::ActorQueueProxy* proxy, IDriftwellBlockRequester* blockRequester,
                                 const std::string& peer, std::size_t piece, std::uint64_t blockLength);

    std::string GetSourceImpl() const override;
    std::uint64_t GetPieceLengthImpl() const override;
    bool IsStartedImpl() const override;
    void AsyncDownloadPieceImpl(const boost::shared_ptr<Utility::SimpleBuffer>& buffer,
                                Chrono::steady_clock::duration timeout, CompletionHandler handler) override;
    void CancelImpl() override;

    void BlockCompleted(const boost::system::error_code& error);
    void Complete(const boost::system::error_code& error);
    void Call(const CompletionHandler& handler, const boost::system::error_code& error);

    const IO::ActorQueueProxy* const m_proxy;
    IDriftwellBlockRequester* const m_blockRequester;
    const std::string m_peer;
    const std::size_t m_piece;
    const std::uint64_t m_blockLength;
    bool m_started;
    boost::shared_ptr<Utility::SimpleBuffer> m_buffer;
    CompletionHandler m_handler;
    std::uint32_t m_outstanding;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
