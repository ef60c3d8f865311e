/*
 * Builds and owns the parts that serve and download one file, then hands calls on to the engine
 * that ties them together. Construction first checks the held pieces against their hashes and
 * opens the file in the fitting mode, then creates the parts, and the engine last. The parts know
 * each other through raw pointers into this object, so the order of creation and of destruction
 * matters. They share the mediator for events, the bitmap for what is held and the disk file for
 * the bytes. Later calls need no checks, because a failed step throws out of the constructor.
 */
#include "Net/Driftwell/DriftwellFileActorImplementation.h"

#include "IO/ActorQueueProxy.h"
#include "Net/Driftwell/DriftwellFraming.h"
#include "Net/Http/IHttpClient.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Crypto/HashAlgorithmFactory.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Text/StringConversion.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Tavrin {
namespace Net {
namespace Driftwell {

namespace {

// Turns a configured 0 into 1, so that block lengths, limits and intervals read through here are
// at least one. The default is subject to the same rule.
template <typename T>
T Setting(const char* key, T defaultValue)
{
    const T value = Utility::ConfigurationManager::Instance()->InternalGet<T>(key, defaultValue);
    return value == 0 ? 1 : value;
}

// Caps the value before the conversion to the clock's finer unit, which would otherwise overflow.
// With a signed 64-bit count of nanoseconds the cap is 9223372036 seconds; the default of 300
// passes unchanged.
Chrono::steady_clock::duration Seconds(std::uint64_t seconds)
{
    typedef Chrono::steady_clock::duration::rep Rep;
    const std::uint64_t most = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max()) / 1000000000u;
    return boost::chrono::seconds(static_cast<Rep>(std::min(seconds, most)));
}

// Metadata without piece hashes yields an empty descriptor. Otherwise the descriptor refers to the
// buffer that the metadata holds, which m_metadata keeps at hand.
Utility::ConstBufferDescriptor HashesOf(const DownloadFileMetadata& metadata)
{
    const boost::shared_ptr<Utility::SimpleBuffer>& hashes = metadata.GetPieceHashes();
    return hashes ? Utility::ConstBufferDescriptor(*hashes) : Utility::ConstBufferDescriptor();
}

} // namespace

// Members are initialised in the order the class declares them, whatever the order of this list.
// The declarations must therefore keep m_info and m_mediator before m_protocolFactory,
// m_persistence before m_bitmap, m_protocolFactory before m_peers, and m_fileName before
// m_logPrefix, whose PrefixOf reads it.
DriftwellFileActorImplementation::DriftwellFileActorImplementation(
    IO::io_service& service, const boost::shared_ptr<IO::ActorQueueProxy>& proxy,
    const DownloadFileMetadataPtr& metadata, const boost::filesystem::path& path,
    const boost::shared_ptr<IHttpClient>& httpClient, const IDriftwellPersistencePtr& persistence,
    const IDriftwellPeerConnectorPtr& connector, const std::string& peerId, const std::string& logCategory)
    : m_proxy(proxy)
    , m_metadata(metadata)
    , m_hash(Utility::HashAlgorithmFactory::Instance()->Create(metadata->GetHashType()))
    , m_httpClient(httpClient)
    , m_info(metadata->GetFileLength(), metadata->GetPieceLength(), metadata->GetHashLength(), HashesOf(*metadata))
    , m_protocolFactory(*proxy, m_mediator, metadata->GetFileName(), static_cast<std::size_t>(m_info.GetPieceCount()),
                        Setting<std::uint64_t>("Tavrin.Net.Driftwell.BlockLength", 8192))
    , m_disk(path, metadata->GetModificationDate())
    , m_persistence(persistence)
    , m_connector(connector)
    , m_bitmap(metadata->GetFileUrl(), m_persistence)
    , m_requests(service, &m_disk, &metadata->GetMediaType(), logCategory,
                 "[DriftwellDownloadRequestHandler " + Utility::WideToMultiByte(metadata->GetFileName()) + "] ")
    , m_peers(m_mediator, m_protocolFactory, peerId)
    , m_peerId(peerId)
    , m_logCategory(logCategory)
    , m_fileName(Utility::WideToMultiByte(metadata->GetFileName()))
    , m_logPrefix(PrefixOf("DriftwellFile"))
{
    // Must come before the parts below: it corrects the bitmap, from which BytesRemaining works
    // out the figure given to the tracker client.
    OpenAndVerify();
    const std::uint64_t blockLength = Setting<std::uint64_t>("Tavrin.Net.Driftwell.BlockLength", 8192);
    const std::uint32_t maxDownloads = Setting<std::uint32_t>("Tavrin.Net.Driftwell.MaxPieceDownload", 16);
    const Chrono::steady_clock::duration pieceTimeout =
        Seconds(Setting<std::uint64_t>("Tavrin.Net.Driftwell.PieceTimeout", 300));
    const Chrono::steady_clock::duration trackerInterval =
        Seconds(Setting<std::uint64_t>("Tavrin.Net.Driftwell.TrackerUpdateInterval", 60));
    std::uint32_t peerCount = Setting<std::uint32_t>("Tavrin.Net.Driftwell.PeerCount", 20);
    // No more peers are sought than there are pieces: 20 configured and 3 pieces give 3. A file
    // without pieces gives 1 and not 0. The narrowing cast loses nothing, as the count is below a
    // 32-bit value here.
    if (peerCount > m_info.GetPieceCount())
        peerCount = std::max<std::uint32_t>(static_cast<std::uint32_t>(m_info.GetPieceCount()), 1);

    m_serving = DriftwellBlockRequestHandler::Create(proxy.get(), &m_info, &m_disk, &m_bitmap, &m_peers, logCategory,
                                                     PrefixOf("DriftwellBlockRequestHandler"),
                                                     MaximumBlockLength(blockLength));
    // Without a tracker URL m_tracker stays null, and the engine is given that null.
    if (metadata->GetTrackerUrl())
        m_tracker = DriftwellTrackerClient::Create(service, &m_timers, proxy.get(), &m_mediator, &m_info,
                                                   m_httpClient.get(), &*metadata->GetTrackerUrl(), peerId,
                                                   trackerInterval, BytesRemaining(), logCategory,
                                                   PrefixOf("DriftwellTrackerClient"));
    // An empty file has nothing to fetch, so the initiator, requester and coordinator stay null,
    // which the engine accepts. The serving side and the tracker client exist regardless.
    if (m_info.GetPieceCount() != 0)
    {
        // The initiator works from the tracker client. Without one, peers can still join through
        // AddPeer.
        if (m_tracker)
            m_initiator = DriftwellPeerConnectionInitiator::Create(
                service, proxy.get(), &m_mediator, &m_peers, m_tracker.get(), m_connector, metadata->GetFileUrl(),
                peerId, peerCount, logCategory, PrefixOf("DriftwellPeerConnectionInitiator"));
        // The requester goes into the downloader factory and the factory into the coordinator, so
        // these three must be created in this order.
        m_requester = DriftwellBlockRequester::Create(service, &m_timers, proxy.get(), &m_info, &m_peers, logCategory,
                                                      PrefixOf("DriftwellBlockRequester"));
        m_downloaderFactory.reset(new DriftwellPieceDownloaderFactory(service, &m_timers, proxy.get(), &m_mediator,
                                                                      &m_info, m_requester.get(), m_httpClient.get(),
                                                                      &metadata->GetFileUrl(), blockLength));
        m_coordinator = DriftwellDownloadCoordinator::Create(proxy.get(), &m_info, &m_mediator, &m_disk, &m_bitmap,
                                                             &m_peers, m_downloaderFactory.get(), m_hash.get(),
                                                             maxDownloads, pieceTimeout, logCategory,
                                                             PrefixOf("DriftwellDownloadCoordinator"));
    }
    // Last, because it takes pointers to the parts made above.
    m_engine.reset(new DriftwellEngine(service, &m_timers, proxy.get(), &m_info, &m_mediator, &m_disk, &m_requests,
                                       &m_peers, m_serving.get(), m_tracker.get(), m_initiator.get(),
                                       m_requester.get(), m_coordinator.get(), peerId));
}

// Resetting the engine by hand keeps this order independent of where the class declares m_engine.
DriftwellFileActorImplementation::~DriftwellFileActorImplementation()
{
    // The engine first, while every part it points to is alive.
    m_engine.reset();
}

std::string DriftwellFileActorImplementation::PrefixOf(const std::string& className) const
{
    // For a file named data.bin and the class DriftwellFile this gives "[DriftwellFile data.bin]
    // ", with the trailing space that parts it from the message.
    return "[" + className + " " + m_fileName + "] ";
}

// Leaves the disk file in one of three modes: open for reading if all pieces are held and good,
// open for writing if some are, newly created if none is or the file has no pieces. A piece that
// fails its check is marked missing and so becomes one to download again.
void DriftwellFileActorImplementation::OpenAndVerify()
{
    const std::size_t count = static_cast<std::size_t>(m_info.GetPieceCount());
    // A bitmap that cannot be updated would go on claiming a bad piece, so the exception is logged
    // and passed on, which ends the opening.
    const auto markMissing = [this](std::size_t piece) {
        Utility::LogAt{m_logCategory, Utility::LogLevel::Error}("Piece integrity checked failed for piece" +
                                                                 std::to_string(piece));
        try
        {
            m_bitmap.MarkPieceMissing(piece);
        }
        catch (const std::exception& e)
        {
            Utility::LogAt{Utility::LogLevel::Error}(e, "Couldn't update piece bitmap");
            throw;
        }
    };
    if (m_bitmap.GetHeldCount() != 0)
    {
        bool opened = true;
        try
        {
            m_disk.OpenForReading();
        }
        catch (const Utility::FilesystemException& e)
        {
            // The file is gone while the store says pieces are held: none of them is.
            opened = false;
            for (std::size_t i = 0; i < count; ++i)
                if (m_bitmap.IsPieceHeld(i))
                {
                    Utility::LogAt{m_logCategory, Utility::LogLevel::Error}(e, "Piece read failed for piece " +
                                                                                   std::to_string(i));
                    markMissing(i);
                }
        }
        if (opened)
        {
            // One buffer of the full piece size serves all pieces; the last may be shorter, and
            // then only its own length is read and hashed.
            Utility::SimpleBuffer piece(static_cast<std::size_t>(m_info.GetPieceSize()));
            for (std::size_t i = 0; i < count; ++i)
            {
                if (!m_bitmap.IsPieceHeld(i))
                    continue;
                const std::size_t length = static_cast<std::size_t>(m_info.GetPieceLength(i));
                // Stays false when the read throws, so an unreadable piece is treated like one
                // with a wrong hash and the loop goes on to the next.
                bool good = false;
                try
                {
                    m_disk.Read(m_info.GetPieceOffset(i), Utility::MutableBufferDescriptor(piece.GetData(), length), 0,
                                length);
                    const Utility::SimpleBuffer digest = m_hash->Compute(piece.GetData(), length);
                    const Utility::ConstBufferDescriptor expected = m_info.GetPieceHash(i);
                    // The sizes are compared first, which keeps memcmp within the expected hash; a
                    // hash of another length counts as a mismatch.
                    good = expected.size == digest.GetSize() &&
                           std::memcmp(expected.data, digest.GetData(), digest.GetSize()) == 0;
                }
                catch (const Utility::FilesystemException& e)
                {
                    Utility::LogAt{m_logCategory, Utility::LogLevel::Error}(e, "Piece read failed for piece " +
                                                                                   std::to_string(i));
                }
                if (!good)
                    markMissing(i);
            }
        }
    }
    // The count is tested too because a file without pieces also has none missing, yet still has
    // to be created on disk below.
    if (m_bitmap.GetMissingCount() == 0 && count != 0)
        return; // whole: stays open read-only
    // The file may still be open for reading from the check, and has to be closed before it is
    // opened in another mode.
    if (m_disk.IsOpen())
        m_disk.Close();
    // Pieces still marked as held have passed the check, so their file is opened and not created
    // anew.
    if (m_bitmap.GetHeldCount() != 0)
        m_disk.OpenForWriting();
    else
        m_disk.Create();
}

// Counts each missing piece at full size, then corrects for a missing last piece. With 10 bytes in
// pieces of 4 and the last two missing: 2 * 4 = 8, then 8 - 4 + 2 = 6. The subtraction cannot go
// below zero, as the last piece is itself among those counted. A file without pieces gives 0.
std::uint64_t DriftwellFileActorImplementation::BytesRemaining() const
{
    const std::size_t count = static_cast<std::size_t>(m_info.GetPieceCount());
    std::uint64_t remaining = m_bitmap.GetMissingCount() * m_info.GetPieceSize();
    if (count != 0 && !m_bitmap.IsPieceHeld(count - 1))
        remaining = remaining - m_info.GetPieceSize() + m_info.GetPieceLength(count - 1);
    return remaining;
}

bool DriftwellFileActorImplementation::IsStartedImpl() const
{
    // The engine keeps the started and stopped states, so there is no second copy here that could
    // disagree with it.
    return m_engine->IsStarted();
}

void DriftwellFileActorImplementation::StartDownloadingImpl(const boost::function<void()>& finished)
{
    // The callback goes to the engine unchanged; calling it is the engine's part.
    m_engine->StartDownloading(finished);
}

bool DriftwellFileActorImplementation::IsStoppedImpl() const
{
    return m_engine->IsStopped();
}

void DriftwellFileActorImplementation::StopDownloadingImpl()
{
    m_engine->StopDownloading();
}

void DriftwellFileActorImplementation::AddPeerImpl(const std::string& peer,
                                                   const boost::shared_ptr<IO::Channels::IManagedStreamChannel>& stream)
{
    // Arrives as a work item of the file's queue, as do the other changing calls, so the engine
    // sees them one after another.
    m_engine->AddPeer(peer, stream);
}

void DriftwellFileActorImplementation::DownloadFileImpl(const boost::filesystem::path& destination,
                                                        const RequestHandler& handler)
{
    m_engine->DownloadFile(destination, handler);
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
