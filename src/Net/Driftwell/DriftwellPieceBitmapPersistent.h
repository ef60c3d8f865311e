#pragma once

#include "Net/Driftwell/DriftwellPieceBitmap.h"
#include "Net/Driftwell/IDriftwellPersistence.h"

namespace Tavrin {
namespace Net {
namespace Driftwell {

// The held-piece bitmap of one file, written whole to the download store after every
// mark, synchronously, before the mark returns: one store update per call, also when
// nothing changed. When the update throws, the bitmap in memory has already changed;
// the exception passes to the caller and the store keeps the previous bitmap until
// the next update succeeds. The reads are the in-memory bitmap's.
class DriftwellPieceBitmapPersistent : public IDriftwellPieceBitmap
{
public:
    // Reads the bitmap of the URL's record (none: 0 pieces). The URL and the store
    // pointer are referred to, not copied: the file's metadata record and the file's
    // assembly own them, and they outlive this bitmap.
    DriftwellPieceBitmapPersistent(const HttpUri& fileUrl, const IDriftwellPersistencePtr& persistence);

protected:
    std::size_t GetPieceCountImpl() const override;
    std::size_t GetHeldCountImpl() const override;
    std::size_t GetMissingCountImpl() const override;
    bool IsPieceHeldImpl(std::size_t piece) const override;
    PieceBitset GetHeldPiecesImpl() const override;
    PieceBitset GetMissingPiecesImpl() const override;
    void MarkAllMissingImpl() override;
    void MarkPieceHeldImpl(std::size_t piece) override;
    void MarkPieceMissingImpl(std::size_t piece) override;

private:
    void Store();

    const HttpUri& m_fileUrl;
    const IDriftwellPersistencePtr& m_persistence;
    DriftwellPieceBitmap m_inner;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
