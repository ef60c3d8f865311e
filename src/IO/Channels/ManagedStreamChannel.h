#pragma once

// The owning handle of a stream channel: dropping the last reference aborts the raw
// channel unless it was released. Made with boost::make_shared; owned by one object
// at a time (the released flag is not synchronised).

#include "IO/Channels/IManagedStreamChannel.h"

namespace Tavrin {
namespace IO {
namespace Channels {

class ManagedStreamChannel : public IManagedStreamChannel
{
public:
    explicit ManagedStreamChannel(const IStreamChannelPtr& channel);
    ~ManagedStreamChannel() override;

private:
    IO::io_service& GetIOServiceImpl() override;
    int GetLockLevelImpl() override;
    void AsyncReadSomeImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                           const IOHandler& handler) override;
    void AsyncWriteSomeImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                            const IOHandler& handler) override;
    void AsyncReadImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                       const IOHandler& handler) override;
    void AsyncReadImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                       const CompletionCondition& condition, const IOHandler& handler) override;
    void AsyncWriteImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                        const IOHandler& handler) override;
    void AsyncWriteImpl(const BufferPtr& buffer, std::size_t offset, std::size_t count,
                        const CompletionCondition& condition, const IOHandler& handler) override;
    void AsyncWriteGatheredImpl(const IStreamChannel::ConstBuffers& buffers, const boost::shared_ptr<const void>& hold,
                                const IOHandler& handler) override;
    void AsyncShutdownWriteImpl(const SimpleHandler& handler) override;
    void CloseImpl() override;
    void AbortImpl() override;
    bool IsReleasedImpl() override;
    IStreamChannelPtr ReleaseImpl() override;

    // Completions that hold the raw channel (and the buffer) until they are gone.
    IOHandler MakeIOHandler(const BufferPtr& buffer, const IOHandler& handler) const;
    SimpleHandler MakeSimpleHandler(const SimpleHandler& handler) const;

    const IStreamChannelPtr m_channel;
    bool m_released;
};

typedef boost::shared_ptr<ManagedStreamChannel> ManagedStreamChannelPtr;

} // namespace Channels
} // namespace IO
} // namespace Tavrin
