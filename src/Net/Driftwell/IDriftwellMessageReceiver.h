#pragma once

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// Reads one peer's frames one after another and raises message received for each
// (its handlers run before the next read is issued), or peer failed once when the
// stream breaks or a frame is corrupt or too long, after which it reads no more.
class IDriftwellMessageReceiver : private boost::noncopyable
{
public:
    virtual ~IDriftwellMessageReceiver() = default;

    std::string GetPeerId() const { return GetPeerIdImpl(); }
    bool IsStarted() const { return IsStartedImpl(); }
    bool IsStopped() const { return IsStoppedImpl(); }
    // Begins the receive loop.
    void Start() { StartImpl(); }
    // Ends the loop and closes the stream; a read that completes later raises nothing.
    void Stop() { StopImpl(); }

private:
    virtual std::string GetPeerIdImpl() const = 0;
    virtual bool IsStartedImpl() const = 0;
    virtual bool IsStoppedImpl() const = 0;
    virtual void StartImpl() = 0;
    virtual void StopImpl() = 0;
};

typedef boost::shared_ptr<IDriftwellMessageReceiver> IDriftwellMessageReceiverPtr;

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
