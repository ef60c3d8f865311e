#pragma once

// Files and metadata records for the download tests: content of a known form, and
// the metadata a file server would send for it.

#include "Json/JsonText.h"
#include "Net/Driftwell/DownloadFileMetadata.h"
#include "Net/Driftwell/JsonSerializationDownloadFileMetadata.h"
#include "Utility/Crypto/HashAlgorithmFactory.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

// length bytes that differ from file to file (seed) and from place to place.
inline std::string PatternBytes(std::uint32_t seed, std::size_t length)
{
    std::mt19937 generator(seed);
    std::string bytes(length, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// The digests of the pieces of content, concatenated.
inline boost::shared_ptr<Utility::SimpleBuffer> PieceHashesOf(const std::string& content, std::uint64_t pieceLength,
                                                              Utility::HashAlgorithmType type)
{
    const std::unique_ptr<Utility::IHashAlgorithm> hash = Utility::HashAlgorithmFactory::Instance()->Create(type);
    const std::uint64_t count = Net::Driftwell::CountPieces(content.size(), pieceLength);
    auto hashes = boost::make_shared<Utility::SimpleBuffer>(static_cast<std::size_t>(count * hash->GetHashLength()));
    for (std::uint64_t i = 0; i < count; ++i)
    {
        const std::size_t offset = static_cast<std::size_t>(i * pieceLength);
        const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(pieceLength), content.size() - offset);
        const Utility::SimpleBuffer digest = hash->Compute(content.data() + offset, length);
        std::memcpy(hashes->GetData() + i * hash->GetHashLength(), digest.GetData(), digest.GetSize());
    }
    return hashes;
}

// The metadata of a file with that content, modified 1 July 2015, 13:05:09 UTC.
inline Net::Driftwell::DownloadFileMetadataPtr MetadataOf(const std::string& content, std::uint64_t pieceLength,
                                                          const std::string& fileUrl,
                                                          const std::wstring& fileName = L"report.pdf",
                                                          Utility::HashAlgorithmType type =
                                                              Utility::HashAlgorithmType::Sha1)
{
    return boost::make_shared<Net::Driftwell::DownloadFileMetadata>(
        fileName, "application/pdf", content.size(), boost::posix_time::from_iso_string("20150701T130509"), type,
        pieceLength, PieceHashesOf(content, pieceLength, type), *Net::HttpUri::Parse(fileUrl),
        *Net::HttpUri::Parse("http://tracker.example/announce"));
}

// The names in the folder, sorted.
inline std::vector<std::string> Listing(const boost::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const boost::filesystem::directory_entry& entry : boost::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The record's JSON text, which names every field: two records are the same when
// their texts are.
inline std::string RecordText(const Net::Driftwell::DownloadFileMetadata& metadata)
{
    return Json::JsonToString(Net::Driftwell::SerializeFileMetadata(metadata));
}

} // namespace Testing
} // namespace Tavrin
