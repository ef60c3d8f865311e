/*
 * Backs an in-memory piece bitmap with a stored one. The stored bitmap is loaded at construction,
 * and from then on the inner bitmap answers the reads; a mark changes it first and then passes its
 * held set to the persistence object under the file's URL.
 */
#include "Net/Driftwell/DriftwellPieceBitmapPersistent.h"

namespace Tavrin {
namespace Net {
namespace Driftwell {

// The store is read only here, so a later change made to the record by other means is not seen.
DriftwellPieceBitmapPersistent::DriftwellPieceBitmapPersistent(const HttpUri& fileUrl,
                                                               const IDriftwellPersistencePtr& persistence)
    : m_fileUrl(fileUrl), m_persistence(persistence), m_inner(persistence->GetPieceBitmap(fileUrl))
{
}

std::size_t DriftwellPieceBitmapPersistent::GetPieceCountImpl() const
{
    return m_inner.GetPieceCount();
}

std::size_t DriftwellPieceBitmapPersistent::GetHeldCountImpl() const
{
    return m_inner.GetHeldCount();
}

std::size_t DriftwellPieceBitmapPersistent::GetMissingCountImpl() const
{
    return m_inner.GetMissingCount();
}

bool DriftwellPieceBitmapPersistent::IsPieceHeldImpl(std::size_t piece) const
{
    return m_inner.IsPieceHeld(piece);
}

PieceBitset DriftwellPieceBitmapPersistent::GetHeldPiecesImpl() const
{
    return m_inner.GetHeldPieces();
}

PieceBitset DriftwellPieceBitmapPersistent::GetMissingPiecesImpl() const
{
    return m_inner.GetMissingPieces();
}

void DriftwellPieceBitmapPersistent::MarkAllMissingImpl()
{
    m_inner.MarkAllMissing();
    Store();
}

void DriftwellPieceBitmapPersistent::MarkPieceHeldImpl(std::size_t piece)
{
    m_inner.MarkPieceHeld(piece);
    Store();
}

void DriftwellPieceBitmapPersistent::MarkPieceMissingImpl(std::size_t piece)
{
    m_inner.MarkPieceMissing(piece);
    Store();
}

// Must follow the inner mark, as it sends what m_inner holds at that moment. The held set is
// enough: the missing one is rebuilt from it on loading.
void DriftwellPieceBitmapPersistent::Store()
{
    m_persistence->UpdatePieceBitmap(m_fileUrl, m_inner.GetHeldPieces());
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
