/*
 * Moves each call on a file onto that file's actor queue, where the real assembly does the work.
 * The constructor posts the building of the assembly first, so the items after it find either an
 * assembly or a failure code in the shared state. Work items hold the state and not the file
 * object, which may thus be destroyed while items still wait. The service is held by reference and
 * must outlive them all.
 */
#include "Net/Driftwell/DriftwellFile.h"

#include "IO/ActorQueue.h"
#include "IO/ActorQueueProxy.h"
#include "IO/Channels/IManagedStreamChannel.h"
#include "Net/Driftwell/DriftwellFileActorImplementation.h"
#include "Utility/Exceptions/BaseException.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Text/StringConversion.h"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Driftwell {

namespace {
const char* const LogCategory = "Tavrin.Net.Driftwell";
}

// What the work items share: the assembly, or why it could not be built.
struct DriftwellFile::State
{
    // Null until the first work item has run, and null for good if building threw. It is read and
    // set inside work items, which is why it has no lock.
    IDriftwellFilePtr assembly;
    // Zero unless building failed; then it is a nonzero code, which DownloadFileImpl hands to the
    // requests.
    boost::system::error_code failure;
};

boost::shared_ptr<DriftwellFile> DriftwellFile::Create(IO::io_service& service, const DownloadFileMetadataPtr& metadata,
                                                       const boost::filesystem::path& path,
                                                       const IDriftwellPersistencePtr& persistence,
                                                       const IDriftwellPeerConnectorPtr& connector,
                                                       const boost::shared_ptr<IHttpClient>& httpClient,
                                                       const std::string& peerId)
{
    // The maker captures its shared pointers, path and id by value, since it runs after this call
    // may have returned.
    return Create(service, Utility::WideToMultiByte(metadata->GetFileName()),
                  [&service, metadata, path, persistence, connector, httpClient,
                   peerId](const boost::shared_ptr<IO::ActorQueueProxy>& proxy) -> IDriftwellFilePtr {
                      return boost::make_shared<DriftwellFileActorImplementation>(
                          service, proxy, metadata, path, httpClient, persistence, connector, peerId, LogCategory);
                  });
}

boost::shared_ptr<DriftwellFile> DriftwellFile::Create(IO::io_service& service, const std::string& logName,
                                                       const AssemblyMaker& makeAssembly)
{
    // The constructor is private, which rules out make_shared here.
    return boost::shared_ptr<DriftwellFile>(new DriftwellFile(service, logName, makeAssembly));
}

DriftwellFile::DriftwellFile(IO::io_service& service, const std::string& logName, const AssemblyMaker& makeAssembly)
    : m_service(service)
    , m_queue(boost::make_shared<IO::ActorQueue>(service))
    , m_state(boost::make_shared<State>())
    , m_started(false)
    , m_stopped(false)
{
    // The proxy gets a weak pointer to the queue. The queue's items hold the state, the state the
    // assembly and the assembly the proxy, so a strong pointer would close a cycle.
    const boost::shared_ptr<IO::ActorQueueProxy> proxy =
        boost::make_shared<IO::ActorQueueProxy>(IO::IActorQueueWeakPtr(m_queue));
    const boost::shared_ptr<State> state = m_state;
    m_queue->Post([state, proxy, logName, makeAssembly] {
        try
        {
            state->assembly = makeAssembly(proxy);
        }
        catch (const std::exception& e)
        {
            // A zero code attached would answer requests as if the file had been copied.
            state->failure = boost::system::errc::make_error_code(boost::system::errc::io_error);
            // An attached code replaces the I/O error only if it is nonzero: an exception carrying
            // 0 still answers with EIO, one carrying ENOENT with ENOENT.
            if (Core::HasErrorCode(e) && Core::GetErrorCode(e))
                state->failure = Core::GetErrorCode(e);
            Utility::LogAt{Utility::LogLevel::Error}(e, "[DriftwellFile " + logName + "] Unable to open the file");
        }
    });
}

DriftwellFile::~DriftwellFile()
{
    // The assembly goes on its own queue, after every item posted before.
    const boost::shared_ptr<State> state = m_state;
    m_queue->PostFinal([state] {});
}

bool DriftwellFile::IsStartedImpl() const
{
    // The flag is set when the start is requested, so it can be true while the work item still
    // waits, and also when the assembly failed to build.
    return m_started.load();
}

bool DriftwellFile::IsStoppedImpl() const
{
    return m_stopped.load();
}

void DriftwellFile::StartDownloadingImpl(const boost::function<void()>& finished)
{
    // The exchange lets exactly one caller through, even with several threads at once. The
    // callback of a later call is dropped.
    if (m_started.exchange(true))
        return;
    const boost::shared_ptr<State> state = m_state;
    IO::io_service& service = m_service;
    m_queue->Post([state, finished, &service] {
        if (state->assembly)
            state->assembly->StartDownloading(finished);
        else if (finished)
            boost::asio::post(service, finished);
    });
}

void DriftwellFile::StopDownloadingImpl()
{
    // Independent of the started flag: a stop may come before a start, and each is still posted
    // once, in the order of the calls.
    if (m_stopped.exchange(true))
        return;
    const boost::shared_ptr<State> state = m_state;
    m_queue->Post([state] {
        if (state->assembly)
            state->assembly->StopDownloading();
    });
}

void DriftwellFile::AddPeerImpl(const std::string& peer,
                                const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream)
{
    const boost::shared_ptr<State> state = m_state;
    m_queue->Post([state, peer, stream] {
        // Without an assembly nobody would take the stream over, so it is aborted here; a null
        // stream is passed over.
        if (state->assembly)
            state->assembly->AddPeer(peer, stream);
        else if (stream)
            stream->Abort();
    });
}

void DriftwellFile::DownloadFileImpl(const boost::filesystem::path& destination, const RequestHandler& handler)
{
    const boost::shared_ptr<State> state = m_state;
    IO::io_service& service = m_service;
    m_queue->Post([state, destination, handler, &service] {
        if (state->assembly)
            state->assembly->DownloadFile(destination, handler);
        else
        {
            // Copied out of the state, as the posted handler runs on the service and not on this
            // queue.
            const boost::system::error_code failure = state->failure;
            boost::asio::post(service, [handler, failure] { handler(failure, std::string()); });
        }
    });
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
