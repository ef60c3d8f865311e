/*
 * Run moves work between two threads: the caller posts the download to an actor queue and blocks
 * on a promise that the completion handler fulfils, then posts the release of the downloader and
 * waits again. Run must not be called from the queue itself, since it waits for work posted there.
 * The byte count adds up over all runs of one object.
 */
#pragma once

// One HTTP piece download on a file queue of the shared I/O service, waited for: the
// outcome, the piece's bytes, and the HTTP bytes the file counted.

#include "IO/ActorQueue.h"
#include "IO/ActorQueueProxy.h"
#include "IO/IOServiceSingleton.h"
#include "IO/ManagedTimerFactory.h"
#include "Net/Driftwell/DriftwellEventMediator.h"
#include "Net/Driftwell/DriftwellPieceDownloaderHttp.h"
#include "Net/Driftwell/DriftwellPieceInfo.h"
#include "Net/Http/HttpClient.h"
#include "Net/Http/HttpUri.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <future>
#include <string>
#include <utility>

namespace Tavrin {
namespace Testing {

class HttpPieceDownload
{
public:
    HttpPieceDownload()
        : m_service(IO::IOServiceSingleton::Instance()->GetIOService())
        , m_queue(boost::make_shared<IO::ActorQueue>(m_service))
        , m_proxy(IO::IActorQueueWeakPtr(m_queue))
        , m_http(Net::HttpClient::Create())
    {
        m_mediator.SubscribeHttpBytesDownloaded([this](std::uint64_t n) { counted += n; });
    }

    // Piece `piece` of the file at url, laid out in pieces of pieceSize.
    std::pair<boost::system::error_code, std::string> Run(const std::string& url, std::uint64_t fileSize,
                                                          std::uint64_t pieceSize, std::size_t piece,
                                                          Chrono::steady_clock::duration timeout)
    {
        // The downloader gets the addresses of info and uri, so it is released before Run returns
        // and these locals end.
        const Net::Driftwell::DriftwellPieceInfo info(fileSize, pieceSize, 0, Utility::ConstBufferDescriptor());
        // The parse result is dereferenced unchecked, so url must be well formed.
        const Net::HttpUri uri(*Net::HttpUri::Parse(url));
        const boost::shared_ptr<Utility::SimpleBuffer> buffer =
            boost::make_shared<Utility::SimpleBuffer>(static_cast<std::size_t>(pieceSize));
        std::promise<boost::system::error_code> outcome;
        boost::shared_ptr<Net::Driftwell::DriftwellPieceDownloaderHttp> downloader;
        // Capturing locals by reference works because Run stays blocked until this job's outcome
        // is set.
        m_queue->Post([&] {
            downloader = Net::Driftwell::DriftwellPieceDownloaderHttp::Create(m_service, &m_timers, &m_proxy,
                                                                              &m_mediator, &info, m_http.get(), &uri,
                                                                              piece);
            downloader->AsyncDownloadPiece(buffer, timeout,
                                           [&](const boost::system::error_code& error) { outcome.set_value(error); });
        });
        // This wait has no limit of its own; it relies on the downloader calling its handler, at
        // the latest on timeout.
        const boost::system::error_code error = outcome.get_future().get();
        std::promise<void> released;
        m_queue->Post([&] {
            downloader.reset();
            released.set_value();
        });
        released.get_future().wait();
        // The buffer has room for a full piece, so a shorter last piece is cut to its own length.
        // The bytes are returned on failure too, so check the error first.
        return std::make_pair(error, std::string(reinterpret_cast<const char*>(buffer->GetData()),
                                                 static_cast<std::size_t>(info.GetPieceLength(piece))));
    }

    // Atomic because the subscriber can add to it on an I/O thread while the test reads it.
    std::atomic<std::uint64_t> counted{0};

private:
    IO::io_service& m_service;
    const boost::shared_ptr<IO::ActorQueue> m_queue;
    const IO::ActorQueueProxy m_proxy;
    IO::ManagedTimerFactory m_timers;
    Net::Driftwell::DriftwellEventMediator m_mediator;
    const Net::IHttpClientPtr m_http;
};

// nginx's location that serves www/files/ as /whole/ without ranges.
inline const char* WholeFileLocation()
{
    // With max_ranges 0 nginx ignores a Range header and sends the whole file. A request for
    // /whole/big.bin is served from /files/big.bin.
    return "    location /whole/ { rewrite ^/whole/(.*)$ /files/$1 break; max_ranges 0; }\n";
}

} // namespace Testing
} // namespace Tavrin
