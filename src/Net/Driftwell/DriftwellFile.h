#pragma once

#include "IO/IOService.h"
#include "Net/Driftwell/DownloadFileMetadata.h"
#include "Net/Driftwell/IDriftwellFile.h"
#include "Net/Driftwell/IDriftwellPeerConnector.h"
#include "Net/Driftwell/IDriftwellPersistence.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>

#include <atomic>
#include <string>

namespace Tavrin {
namespace IO {
class ActorQueue;
class ActorQueueProxy;
}
namespace Net {
class IHttpClient;
namespace Driftwell {

// The public object of one file: every call becomes a work item of the file's own
// actor queue, so callers never wait and never hold their locks over the file's work.
// The file's assembly (and its check of every held piece) is built by the first work
// item. When that fails, the file answers its requests with the failure's attached
// code (else EIO), aborts the streams given to it and posts its finish callback.
class DriftwellFile : public IDriftwellFile, public boost::enable_shared_from_this<DriftwellFile>
{
public:
    static boost::shared_ptr<DriftwellFile> Create(IO::io_service& service, const DownloadFileMetadataPtr& metadata,
                                                   const boost::filesystem::path& path,
                                                   const IDriftwellPersistencePtr& persistence,
                                                   const IDriftwellPeerConnectorPtr& connector,
                                                   const boost::shared_ptr<IHttpClient>& httpClient,
                                                   const std::string& peerId);

    // What builds the file's assembly in its first work item, given the queue's proxy;
    // it may throw. The file above uses the per-file assembly; tests put their own.
    typedef boost::function<IDriftwellFilePtr(const boost::shared_ptr<IO::ActorQueueProxy>&)> AssemblyMaker;
    static boost::shared_ptr<DriftwellFile> Create(IO::io_service& service, const std::string& logName,
                                                   const AssemblyMaker& makeAssembly);
    ~DriftwellFile() override;

private:
    struct State;

    DriftwellFile(IO::io_service& service, const std::string& logName, const AssemblyMaker& makeAssembly);

    bool IsStartedImpl() const override;
    void StartDownloadingImpl(const boost::function<void()>& finished) override;
    bool IsStoppedImpl() const override;
    void StopDownloadingImpl() override;
    void AddPeerImpl(const std::string& peer,
                     const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream) override;
    void DownloadFileImpl(const boost::filesystem::path& destination, const RequestHandler& handler) override;

    IO::io_service& m_service;
    const boost::shared_ptr<IO::ActorQueue> m_queue;
    const boost::shared_ptr<State> m_state;
    std::atomic<bool> m_started;
    std::atomic<bool> m_stopped;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
