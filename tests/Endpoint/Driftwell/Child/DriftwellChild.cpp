// A program for the crash tests of the download store and the disk file to kill with
// -9 at any point of its work. It reports each finished step as one line on its
// standard output and goes on until it is killed; a failure ends it with status 2.
//
//   DriftwellChild copy <a> <b> <destination>
//       copies a, then b, then a again... over destination with DriftwellDiskFile::CopyTo,
//       writing "a" or "b" after each copy
//   DriftwellChild pieces <downloads> <database> <url> <seed>
//       downloads the file of CrashTestFile() into the store's file of the URL (adding
//       the record when there is none): each missing piece in an order drawn from seed
//       is written and flushed, writing "wrote <piece>", then marked held, writing
//       "held <piece>"; once all are held it marks all missing, writes "reset",
//       empties the file and starts over
//   DriftwellChild download <downloads> <database> <url> <destination>
//       downloads the file of DownloadCrashTestContent() from the URL (nginx) through
//       a whole DriftwellFile over the store (adding the record when there is none),
//       writing "start <pieces held>" first, "held <pieces held>" after each update of
//       the store's bitmap (then pausing 2 ms) and "done" once the copy is at
//       destination; then ends with 0

#include "Endpoint/Driftwell/CrashTestFile.h"
#include "Endpoint/Driftwell/DriftwellPersistenceSQLite.h"
#include "IO/IOServiceSingleton.h"
#include "IO/IOThread.h"
#include "IO/IOWorkGuard.h"
#include "Net/Driftwell/DriftwellDiskFile.h"
#include "Net/Driftwell/DriftwellFile.h"
#include "Net/Http/HttpClient.h"
#include "Net/Driftwell/DriftwellPieceBitmapPersistent.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tavrin;

void Report(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int Copy(const std::string& a, const std::string& b, const std::string& destination)
{
    Net::Driftwell::DriftwellDiskFile files[] = {{a, Testing::CrashTestDate()}, {b, Testing::CrashTestDate()}};
    for (int i = 0;; i = 1 - i)
    {
        boost::system::error_code error;
        files[i].CopyTo(destination, error);
        if (error)
        {
            std::fprintf(stderr, "copy failed: %s\n", error.message().c_str());
            return 2;
        }
        Report(i == 0 ? "a" : "b");
    }
}

int Pieces(const std::string& downloads, const std::string& database, const std::string& url, unsigned seed)
{
    const Net::HttpUri fileUrl = *Net::HttpUri::Parse(url);
    const std::string content = Testing::CrashTestContent();
    const Net::Driftwell::IDriftwellPersistencePtr store =
        boost::make_shared<Endpoint::DriftwellPersistenceSQLite>(downloads, database, Utility::SimpleBuffer());
    if (!store->Exists(fileUrl))
        store->Add(fileUrl, Testing::CrashTestMetadata(url));
    const Net::Driftwell::DownloadFileMetadataPtr metadata = store->GetMetadata(fileUrl);
    Net::Driftwell::DriftwellPieceBitmapPersistent bitmap(metadata->GetFileUrl(), store);
    const boost::filesystem::path path = store->GetFilePath(fileUrl);
    Net::Driftwell::DriftwellDiskFile disk(path, metadata->GetModificationDate());
    if (boost::filesystem::exists(path))
        disk.OpenForWriting();
    else
        disk.Create();

    std::mt19937 random(seed);
    for (;;)
    {
        std::vector<std::size_t> missing;
        for (std::size_t piece = 0; piece < bitmap.GetPieceCount(); ++piece)
            if (!bitmap.IsPieceHeld(piece))
                missing.push_back(piece);
        if (missing.empty())
        {
            // Forgotten first, emptied second: a kill in between leaves nothing marked.
            bitmap.MarkAllMissing();
            Report("reset");
            disk.Create();
            continue;
        }
        const std::size_t piece = missing[std::uniform_int_distribution<std::size_t>(0, missing.size() - 1)(random)];
        const std::size_t offset = piece * Testing::CrashTestPieceLength;
        const std::size_t length = std::min(Testing::CrashTestPieceLength, content.size() - offset);
        disk.Write(offset, Utility::ConstBufferDescriptor(content.data(), content.size()), offset, length);
        disk.Flush();
        Report("wrote " + std::to_string(piece));
        bitmap.MarkPieceHeld(piece);
        Report("held " + std::to_string(piece));
    }
}

// The store, reporting each update of a bitmap once the store holds it.
class ReportingStore : public Net::Driftwell::IDriftwellPersistence
{
public:
    explicit ReportingStore(const Net::Driftwell::IDriftwellPersistencePtr& inner) : m_inner(inner) {}

private:
    bool ExistsImpl(const Net::HttpUri& fileUrl) override { return m_inner->Exists(fileUrl); }
    void AddImpl(const Net::HttpUri& fileUrl, const Net::Driftwell::DownloadFileMetadataPtr& metadata) override
    {
        m_inner->Add(fileUrl, metadata);
    }
    void RemoveImpl(const Net::HttpUri& fileUrl) override { m_inner->Remove(fileUrl); }
    Net::Driftwell::DownloadFileMetadataPtr GetMetadataImpl(const Net::HttpUri& fileUrl) override
    {
        return m_inner->GetMetadata(fileUrl);
    }
    boost::filesystem::path GetFilePathImpl(const Net::HttpUri& fileUrl) override
    {
        return m_inner->GetFilePath(fileUrl);
    }
    Net::Driftwell::PieceBitset GetPieceBitmapImpl(const Net::HttpUri& fileUrl) override
    {
        return m_inner->GetPieceBitmap(fileUrl);
    }
    void UpdatePieceBitmapImpl(const Net::HttpUri& fileUrl, const Net::Driftwell::PieceBitset& held) override
    {
        m_inner->UpdatePieceBitmap(fileUrl, held);
        Report("held " + std::to_string(held.count()));
        // Lingers on the file's queue, so that a kill lands right after an update as
        // often as not: the moment where a piece recorded before its bytes are on disk
        // would show.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    const Net::Driftwell::IDriftwellPersistencePtr m_inner;
};

int Download(const std::string& downloads, const std::string& database, const std::string& url,
             const std::string& destination)
{
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    IO::IOWorkGuard guard(service);
    std::vector<boost::shared_ptr<IO::IOThread>> threads;
    for (int i = 0; i < 4; ++i)
    {
        threads.push_back(boost::make_shared<IO::IOThread>(service));
        threads.back()->Start();
    }
    const Net::HttpUri fileUrl = *Net::HttpUri::Parse(url);
    const Net::Driftwell::IDriftwellPersistencePtr store =
        boost::make_shared<Endpoint::DriftwellPersistenceSQLite>(downloads, database, Utility::SimpleBuffer());
    if (!store->Exists(fileUrl))
        store->Add(fileUrl, Testing::DownloadCrashTestMetadata(url));
    Report("start " + std::to_string(store->GetPieceBitmap(fileUrl).count()));
    const Net::Driftwell::IDriftwellFilePtr file = Net::Driftwell::DriftwellFile::Create(
        service, store->GetMetadata(fileUrl), store->GetFilePath(fileUrl), boost::make_shared<ReportingStore>(store),
        Net::Driftwell::IDriftwellPeerConnectorPtr(), Net::HttpClient::Create(), "child");
    file->StartDownloading([] {});
    std::promise<boost::system::error_code> answer;
    file->DownloadFile(destination, [&](const boost::system::error_code& error, const std::string&) {
        answer.set_value(error);
    });
    const boost::system::error_code error = answer.get_future().get();
    if (error)
    {
        std::fprintf(stderr, "download failed: %s\n", error.message().c_str());
        std::fflush(stderr);
        std::_Exit(2);
    }
    Report("done");
    // The test has what it needs; the file's own shutdown is not under test here.
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try
    {
        if (args.size() == 4 && args[0] == "copy")
            return Copy(args[1], args[2], args[3]);
        if (args.size() == 5 && args[0] == "pieces")
            return Pieces(args[1], args[2], args[3], static_cast<unsigned>(std::stoul(args[4])));
        if (args.size() == 5 && args[0] == "download")
            return Download(args[1], args[2], args[3], args[4]);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    std::fprintf(stderr, "usage: DriftwellChild copy <a> <b> <destination> | pieces <downloads> <database> <url> <seed> | "
                 "download <downloads> <database> <url> <destination>\n");
    return 2;
}
