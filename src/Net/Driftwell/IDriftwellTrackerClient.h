#pragma once

#include <boost/noncopyable.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// Reports one file's progress to its tracker and hands the peers it lists to the
// file's mediator as tracker peers received, after every reply and every failure.
// Runs on the file's actor queue.
class IDriftwellTrackerClient : private boost::noncopyable
{
public:
    virtual ~IDriftwellTrackerClient() = default;

    std::uint64_t GetFileSize() const { return GetFileSizeImpl(); }
    std::uint64_t GetPieceSize() const { return GetPieceSizeImpl(); }
    std::uint64_t GetBytesRemaining() const { return GetBytesRemainingImpl(); }
    bool IsStarted() const { return IsStartedImpl(); }
    bool IsStopped() const { return IsStoppedImpl(); }
    // Sends the first report, marked started, at once.
    void Start() { StartImpl(); }
    // Sends a report marked stopped at once, or right after the reply in flight;
    // nothing goes out after its reply.
    void Stop() { StopImpl(); }
    // A piece of this length is held; reaching zero bytes remaining while started
    // and not stopped reports the completion at once (or right after the reply in
    // flight).
    void PieceCompleted(std::uint64_t pieceLength) { PieceCompletedImpl(pieceLength); }
    // Counters that travel with the next report.
    void AddHttpBytesDownloaded(std::uint64_t count) { AddHttpBytesDownloadedImpl(count); }
    void AddPeerBytesDownloaded(std::uint64_t count) { AddPeerBytesDownloadedImpl(count); }
    void AddPeerBytesUploaded(std::uint64_t count) { AddPeerBytesUploadedImpl(count); }
    // How many peers the next reports ask for.
    void SetPeerCount(unsigned int count) { SetPeerCountImpl(count); }

private:
    virtual std::uint64_t GetFileSizeImpl() const = 0;
    virtual std::uint64_t GetPieceSizeImpl() const = 0;
    virtual std::uint64_t GetBytesRemainingImpl() const = 0;
    virtual bool IsStartedImpl() const = 0;
    virtual bool IsStoppedImpl() const = 0;
    virtual void StartImpl() = 0;
    virtual void StopImpl() = 0;
    virtual void PieceCompletedImpl(std::uint64_t pieceLength) = 0;
    virtual void AddHttpBytesDownloadedImpl(std::uint64_t count) = 0;
    virtual void AddPeerBytesDownloadedImpl(std::uint64_t count) = 0;
    virtual void AddPeerBytesUploadedImpl(std::uint64_t count) = 0;
    virtual void SetPeerCountImpl(unsigned int count) = 0;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
