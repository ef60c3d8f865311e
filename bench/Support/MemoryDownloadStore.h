#pragma once

// A download store that keeps one file's bitmap in memory and answers every other
// question trivially: for benchmarks of one file's machinery without a database.

#include "Net/Driftwell/IDriftwellPersistence.h"

namespace Tavrin {
namespace Bench {

class MemoryDownloadStore : public Net::Driftwell::IDriftwellPersistence
{
public:
    explicit MemoryDownloadStore(const Net::Driftwell::PieceBitset& held) : m_held(held) {}

private:
    bool ExistsImpl(const Net::HttpUri&) override { return true; }
    void AddImpl(const Net::HttpUri&, const Net::Driftwell::DownloadFileMetadataPtr&) override {}
    void RemoveImpl(const Net::HttpUri&) override {}
    Net::Driftwell::DownloadFileMetadataPtr GetMetadataImpl(const Net::HttpUri&) override { return {}; }
    boost::filesystem::path GetFilePathImpl(const Net::HttpUri&) override { return {}; }
    Net::Driftwell::PieceBitset GetPieceBitmapImpl(const Net::HttpUri&) override { return m_held; }
    void UpdatePieceBitmapImpl(const Net::HttpUri&, const Net::Driftwell::PieceBitset& held) override { m_held = held; }

    Net::Driftwell::PieceBitset m_held;
};

} // namespace Bench
} // namespace Tavrin
