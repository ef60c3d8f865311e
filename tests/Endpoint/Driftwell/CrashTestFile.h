#pragma once

// The files that the crash tests download and check: for the download store's
// (DriftwellChild pieces) 16 pieces of 4 KiB, the last 100 bytes short; for the whole
// file's (DriftwellChild download) 192 pieces of 16 KiB, the last 1000 bytes short,
// with no tracker.

#include "Net/Driftwell/DriftwellTestFiles.h"

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Testing {

constexpr std::size_t CrashTestPieceLength = 4096;

inline std::string CrashTestContent()
{
    return PatternBytes(20150701, 16 * CrashTestPieceLength - 100);
}

inline boost::posix_time::ptime CrashTestDate()
{
    return boost::posix_time::from_iso_string("20150701T130509");
}

inline Net::Driftwell::DownloadFileMetadataPtr CrashTestMetadata(const std::string& url)
{
    return MetadataOf(CrashTestContent(), CrashTestPieceLength, url);
}

constexpr std::size_t DownloadCrashTestPieceLength = 16 * 1024;

inline std::string DownloadCrashTestContent()
{
    return PatternBytes(20150702, 192 * DownloadCrashTestPieceLength - 1000);
}

inline Net::Driftwell::DownloadFileMetadataPtr DownloadCrashTestMetadata(const std::string& url)
{
    const std::string content = DownloadCrashTestContent();
    return boost::make_shared<Net::Driftwell::DownloadFileMetadata>(
        L"crash.bin", "application/octet-stream", content.size(), CrashTestDate(), Utility::HashAlgorithmType::Sha256,
        DownloadCrashTestPieceLength,
        PieceHashesOf(content, DownloadCrashTestPieceLength, Utility::HashAlgorithmType::Sha256),
        *Net::HttpUri::Parse(url), boost::optional<Net::HttpUri>());
}

} // namespace Testing
} // namespace Tavrin
