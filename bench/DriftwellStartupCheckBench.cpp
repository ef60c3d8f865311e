// The start-up check of a file's held pieces (a file's assembly built over a store
// that marks every piece of a 1 GiB file held: each piece read and hashed with
// SHA-256) against sha256sum reading and hashing the same file, warm cache, in the
// same run. Prints the ratio of sha256sum's time to ours (1.00: as fast; goal 0.9).
#include "Support/MemoryDownloadStore.h"

#include "IO/ActorQueue.h"
#include "IO/ActorQueueProxy.h"
#include "Net/Driftwell/DriftwellFileActorImplementation.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Crypto/HashAlgorithmFactory.h"

#include <boost/asio/io_service.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Tavrin;

// 1 GiB in pieces of 1 MiB gives 1024 pieces, and so 1024 * 32 = 32768 bytes of digests.
const std::uint64_t PieceSize = 1 << 20;
const std::uint64_t FileSize = std::uint64_t(1) << 30;

double Seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    const boost::filesystem::path folder = boost::filesystem::temp_directory_path() /
                                           boost::filesystem::unique_path("driftwell-check-%%%%%%%%");
    boost::filesystem::create_directories(folder);
    const boost::filesystem::path path = folder / "big.bin";
    const std::unique_ptr<Utility::IHashAlgorithm> hash =
        Utility::HashAlgorithmFactory::Instance()->Create(Utility::HashAlgorithmType::Sha256);
    const std::size_t pieces = static_cast<std::size_t>(FileSize / PieceSize);
    auto hashes = boost::make_shared<Utility::SimpleBuffer>(pieces * 32);
    {
        // The stream lives in its own block so that it is flushed and closed before sha256sum
        // opens the file.
        std::ofstream out(path.string(), std::ios::binary);
        std::vector<char> piece(PieceSize);
        // The seed is fixed, so each run checks the same bytes. It carries on from piece to piece
        // instead of restarting, which keeps the pieces different from one another.
        std::uint32_t seed = 1;
        for (std::size_t i = 0; i < pieces; ++i)
        {
            for (std::size_t j = 0; j < piece.size(); j += 4)
            {
                // Unsigned arithmetic wraps modulo 2^32, as this generator needs. Each step fills
                // 4 bytes, 262144 steps to a piece, so the piece size must stay a multiple of 4.
                seed = seed * 1664525u + 1013904223u;
                std::memcpy(&piece[j], &seed, 4);
            }
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            const Utility::SimpleBuffer digest = hash->Compute(piece.data(), piece.size());
            std::memcpy(hashes->GetData() + i * 32, digest.GetData(), 32);
        }
    }
    const std::string command = "sha256sum '" + path.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) // warms the cache
        throw std::runtime_error("sha256sum failed");

    // This second run is the one that counts. It includes starting the shell and sha256sum, which
    // is small beside hashing 1 GiB.
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("sha256sum failed");
    const double reference = Seconds(start);

    // Nothing here runs this service, so handlers posted to it or to the queue do not execute. The
    // check has to be finished when the constructor below returns.
    boost::asio::io_service service;
    const auto queue = boost::make_shared<IO::ActorQueue>(service);
    const auto proxy = boost::make_shared<IO::ActorQueueProxy>(IO::IActorQueueWeakPtr(queue));
    const auto metadata = boost::make_shared<Net::Driftwell::DownloadFileMetadata>(
        L"big.bin", "application/octet-stream", FileSize, boost::posix_time::from_iso_string("20150701T130509"),
        Utility::HashAlgorithmType::Sha256, PieceSize, hashes, *Net::HttpUri::Parse("http://files.invalid/big.bin"),
        boost::optional<Net::HttpUri>());
    // The complement of an empty bitset has all 1024 bits set, so the store claims every piece and
    // the constructor has each one to verify.
    const auto store = boost::make_shared<Bench::MemoryDownloadStore>(~Net::Driftwell::PieceBitset(pieces));
    start = std::chrono::steady_clock::now();
    {
        // With a null HTTP client, a null peer connector and an address under the reserved name
        // "invalid", the file has nowhere to fetch from; only the local check is measured.
        Net::Driftwell::DriftwellFileActorImplementation file(service, proxy, metadata, path,
                                                              boost::shared_ptr<Net::IHttpClient>(), store,
                                                              Net::Driftwell::IDriftwellPeerConnectorPtr(), "me",
                                                              "Tavrin.Net.Driftwell");
        // A piece whose hash does not match counts as missing. Stopping here keeps a run that
        // rejected pieces from printing a ratio.
        if (file.GetPieceBitmap().GetMissingCount() != 0)
            throw std::runtime_error("the check found a bad piece");
    }
    // The block has ended, so destroying the file is part of our time; removing the folder is not.
    const double ours = Seconds(start);
    boost::filesystem::remove_all(folder);
    std::printf("start-up check of 1 GiB: ours %.3f s, sha256sum %.3f s, ratio (sha256sum / ours) %.2f\n", ours,
                reference, reference / ours);
    return 0;
}
