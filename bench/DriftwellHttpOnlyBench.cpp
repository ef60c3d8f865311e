// A file downloaded from HTTP alone (no tracker, no peer) through a file's whole
// machinery, 16 pieces at once, against aria2c -x16 -s16 fetching the same file from
// the same nginx, whose every connection is throttled (limit_rate), in the same run.
// Prints the ratio of aria2c's time to ours (1.00: as fast; goal 0.9).
#include "Support/BenchIOThreads.h"
#include "Support/MemoryDownloadStore.h"
#include "Support/NginxBenchServer.h"

#include "IO/IOServiceSingleton.h"
#include "Net/Driftwell/DriftwellFile.h"
#include "Net/Http/HttpClient.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Crypto/HashAlgorithmFactory.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>

namespace {

using namespace Tavrin;

// Pieces are 1 MiB, so the file is 128 pieces or 134217728 bytes. The closing printf spells out
// 128 MiB and 2m as text, so a change here or to the nginx limit has to be made there too.
const std::uint64_t PieceSize = 1 << 20;
const std::uint64_t FileSize = 128 * PieceSize;

double Seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    // The limit holds for each connection, so 16 of them together reach at most 32 MiB/s and 128
    // MiB takes either side about 4 s at best. The figure therefore shows how well the connections
    // are kept busy, not raw disk or CPU speed.
    Bench::NginxBenchServer nginx("head -c " + std::to_string(FileSize) + " /dev/urandom > www/big.bin",
                                  "limit_rate 2m;");
    std::string content;
    {
        std::ifstream in(nginx.Folder() + "/www/big.bin", std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::unique_ptr<Utility::IHashAlgorithm> hash =
        Utility::HashAlgorithmFactory::Instance()->Create(Utility::HashAlgorithmType::Sha256);
    const std::size_t pieces = static_cast<std::size_t>(FileSize / PieceSize);
    // One flat run of 32-byte SHA-256 digests in piece order: 128 * 32 = 4096 bytes, with piece 3
    // at offset 96.
    auto hashes = boost::make_shared<Utility::SimpleBuffer>(pieces * 32);
    for (std::size_t i = 0; i < pieces; ++i)
    {
        const Utility::SimpleBuffer digest = hash->Compute(content.data() + i * PieceSize, PieceSize);
        std::memcpy(hashes->GetData() + i * 32, digest.GetData(), 32);
    }

    const std::string out = nginx.Folder() + "/out";
    auto start = std::chrono::steady_clock::now();
    // By default aria2c does not split a file into parts under 20M, which would leave it far fewer
    // than 16 connections here; -k1M lets it open them all.
    const std::string aria = "aria2c -q -x16 -s16 -k1M --allow-overwrite=true --file-allocation=none -d '" + out +
                             "' -o aria.bin '" + nginx.Url("/big.bin") + "'";
    if (std::system(aria.c_str()) != 0)
        throw std::runtime_error("aria2c failed");
    const double reference = Seconds(start);

    // Started only after the aria2c run, so these threads take nothing from the reference. They
    // must be up before the wait on the future below, since the main thread blocks there and runs
    // no handlers itself.
    Bench::BenchIOThreads::Start();
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    const auto metadata = boost::make_shared<Net::Driftwell::DownloadFileMetadata>(
        L"big.bin", "application/octet-stream", FileSize, boost::posix_time::from_iso_string("20150701T130509"),
        Utility::HashAlgorithmType::Sha256, PieceSize, hashes, *Net::HttpUri::Parse(nginx.Url("/big.bin")),
        boost::optional<Net::HttpUri>());
    start = std::chrono::steady_clock::now();
    // Declared outside the block so that it outlives the file, whose completion callback holds a
    // reference to it.
    std::promise<boost::system::error_code> done;
    {
        // A bitset with no bit set means that no piece is held yet, so all 128 have to be fetched.
        // The null connector leaves HTTP as the only source.
        const Net::Driftwell::IDriftwellFilePtr file = Net::Driftwell::DriftwellFile::Create(
            service, metadata, out + "/ours.bin",
            boost::make_shared<Bench::MemoryDownloadStore>(Net::Driftwell::PieceBitset(pieces)),
            Net::Driftwell::IDriftwellPeerConnectorPtr(), Net::HttpClient::Create(), "me");
        file->StartDownloading([] {});
        file->DownloadFile(out + "/copy.bin", [&](const boost::system::error_code& error, const std::string&) {
            done.set_value(error);
        });
        const boost::system::error_code error = done.get_future().get();
        if (error)
            throw std::runtime_error("our download failed: " + error.message());
    }
    // Taken after the block, so our time covers creating the file, the download, the copy and
    // letting go of the file, but not stopping the threads or comparing the contents.
    const double ours = Seconds(start);
    Bench::BenchIOThreads::Stop();
    std::ifstream copy(out + "/copy.bin", std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(copy), std::istreambuf_iterator<char>()) != content)
        throw std::runtime_error("our copy differs");
    std::printf("HTTP only, 128 MiB, limit_rate 2m per connection: ours %.3f s, aria2c -x16 -s16 %.3f s, "
                "ratio (aria2c / ours) %.2f\n",
                ours, reference, reference / ours);
    return 0;
}
