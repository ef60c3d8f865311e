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

#include "Endpoint/Driftwell/CrashTestFile.h"
#include "Endpoint/Driftwell/DriftwellPersistenceSQLite.h"
#include "Net/Driftwell/DriftwellDiskFile.h"
#include "Net/Driftwell/DriftwellPieceBitmapPersistent.h"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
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
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    std::fprintf(stderr, "usage: DriftwellChild copy <a> <b> <destination> | pieces <downloads> <database> <url> <seed>\n");
    return 2;
}
