/*
 * Stands in for real downloads so that a test decides their order and results. The factory builds
 * a downloader for each request and keeps it in a list; starting one stores the buffer and
 * handler, and nothing more happens until the test calls Complete. A downloader must therefore be
 * started before it is completed, and each start can be completed once.
 */
#pragma once

// A piece downloader factory whose downloaders wait for the test: each records its
// kind ("http 3", "peer 3 a") and completes when the test says, with the bytes it
// puts into the piece buffer.

#include "Net/Driftwell/IDriftwellPieceDownloaderFactory.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/make_shared.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class ScriptedPieceDownloader : public Net::Driftwell::IDriftwellPieceDownloader
{
public:
    ScriptedPieceDownloader(const std::string& kind, std::size_t piece, std::uint64_t length)
        : kind(kind), piece(piece), m_length(length)
    {
    }

    // True from the start of the download until Complete; cancelling does not change it.
    bool IsPending() const { return static_cast<bool>(m_handler); }

    // Puts bytes into the buffer (on success) and calls the coordinator's handler.
    void Complete(const boost::system::error_code& error, const std::string& bytes = std::string())
    {
        // The bytes must fit the buffer given at the start, as no length is checked here. Fewer
        // bytes leave the rest of the buffer as it was.
        if (!error)
            std::memcpy(m_buffer->GetData(), bytes.data(), bytes.size());
        // The handler is moved out before the call, so IsPending is already false if the handler
        // looks at this downloader or asks the factory for what is pending.
        CompletionHandler handler;
        handler.swap(m_handler);
        handler(error);
    }

    const std::string kind;
    const std::size_t piece;
    Chrono::steady_clock::duration timeout{0};
    bool cancelled = false;

private:
    std::string GetSourceImpl() const override { return kind; }
    std::uint64_t GetPieceLengthImpl() const override { return m_length; }
    // Stays true after completion, because the buffer is kept, while IsPending turns false.
    bool IsStartedImpl() const override { return static_cast<bool>(m_buffer); }
    void AsyncDownloadPieceImpl(const boost::shared_ptr<Utility::SimpleBuffer>& buffer,
                                Chrono::steady_clock::duration pieceTimeout, CompletionHandler handler) override
    {
        m_buffer = buffer;
        timeout = pieceTimeout;
        m_handler = handler;
    }
    // Records the call without running the handler, so a cancelled downloader stays in Pending
    // until the test completes it, for example with an error.
    void CancelImpl() override { cancelled = true; }

    const std::uint64_t m_length;
    boost::shared_ptr<Utility::SimpleBuffer> m_buffer;
    CompletionHandler m_handler;
};

class ScriptedPieceDownloaderFactory : public Net::Driftwell::IDriftwellPieceDownloaderFactory
{
public:
    // The length of piece i, from the test's piece info.
    explicit ScriptedPieceDownloaderFactory(const std::function<std::uint64_t(std::size_t)>& length)
        : m_length(length)
    {
    }

    // Every downloader made, in order.
    std::vector<boost::shared_ptr<ScriptedPieceDownloader>> made;

    // Includes completed and cancelled downloaders, so a test can compare the whole sequence of
    // choices.
    std::vector<std::string> Kinds() const
    {
        std::vector<std::string> kinds;
        for (const auto& downloader : made)
            kinds.push_back(downloader->kind);
        return kinds;
    }

    // The downloaders still waiting, oldest first.
    std::vector<boost::shared_ptr<ScriptedPieceDownloader>> Pending() const
    {
        // A separate list, so completing its entries in a loop stays valid even if a handler makes
        // new downloaders and the factory's own list grows.
        std::vector<boost::shared_ptr<ScriptedPieceDownloader>> pending;
        for (const auto& downloader : made)
            if (downloader->IsPending())
                pending.push_back(downloader);
        return pending;
    }

private:
    std::size_t GetPieceCountImpl() const override { return 0; }
    // Any peer name is accepted, so a test need not register peers first.
    bool HasPeerImpl(const std::string&) const override { return true; }
    Net::Driftwell::IDriftwellPieceDownloaderPtr CreateHttpPieceDownloaderImpl(std::size_t piece) override
    {
        return Make("http " + std::to_string(piece), piece);
    }
    Net::Driftwell::IDriftwellPieceDownloaderPtr CreatePeerPieceDownloaderImpl(std::size_t piece,
                                                                              const std::string& peer) override
    {
        return Make("peer " + std::to_string(piece) + " " + peer, piece);
    }
    Net::Driftwell::IDriftwellPieceDownloaderPtr Make(const std::string& kind, std::size_t piece)
    {
        // The list shares ownership, so a test can still inspect a downloader after its user has
        // let go of it. The length is asked for once, here.
        made.push_back(boost::make_shared<ScriptedPieceDownloader>(kind, piece, m_length(piece)));
        return made.back();
    }

    std::function<std::uint64_t(std::size_t)> m_length;
};

} // namespace Testing
} // namespace Tavrin
