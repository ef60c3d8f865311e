#pragma once

#include "Net/Driftwell/IDriftwellPersistence.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

// A download store that holds one bitmap and counts its updates; an update can be
// made to fail. The other operations are not expected and throw std::logic_error.
class CountingPersistence : public Net::Driftwell::IDriftwellPersistence
{
public:
    explicit CountingPersistence(const Net::Driftwell::PieceBitset& stored) : stored(stored) {}

    Net::Driftwell::PieceBitset stored;
    // The URL text of every read and update, in order.
    std::vector<std::string> readUrls;
    std::vector<std::string> updatedUrls;
    bool failUpdates = false;

protected:
    bool ExistsImpl(const Net::HttpUri&) override { throw std::logic_error("Exists"); }
    void AddImpl(const Net::HttpUri&, const Net::Driftwell::DownloadFileMetadataPtr&) override
    {
        throw std::logic_error("Add");
    }
    void RemoveImpl(const Net::HttpUri&) override { throw std::logic_error("Remove"); }
    Net::Driftwell::DownloadFileMetadataPtr GetMetadataImpl(const Net::HttpUri&) override
    {
        throw std::logic_error("GetMetadata");
    }
    boost::filesystem::path GetFilePathImpl(const Net::HttpUri&) override { throw std::logic_error("GetFilePath"); }
    Net::Driftwell::PieceBitset GetPieceBitmapImpl(const Net::HttpUri& fileUrl) override
    {
        readUrls.push_back(fileUrl.ToString());
        return stored;
    }
    void UpdatePieceBitmapImpl(const Net::HttpUri& fileUrl, const Net::Driftwell::PieceBitset& held) override
    {
        updatedUrls.push_back(fileUrl.ToString());
        if (failUpdates)
            throw std::runtime_error("the store refuses");
        stored = held;
    }
};

} // namespace Testing
} // namespace Tavrin
