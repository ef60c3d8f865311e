/*
 * Keeps the held and the missing pieces as two bit sets of one size, each the complement of the
 * other. Each mark changes both, so a count or copy of either is read straight from its set.
 */
#include "Net/Driftwell/DriftwellPieceBitmap.h"

namespace Tavrin {
namespace Net {
namespace Driftwell {

// The complement keeps the bits above the size at 0, as the stored form needs.
DriftwellPieceBitmap::DriftwellPieceBitmap(const PieceBitset& held) : m_held(held), m_missing(~held) {}

std::size_t DriftwellPieceBitmap::GetPieceCountImpl() const
{
    return m_held.size();
}

std::size_t DriftwellPieceBitmap::GetHeldCountImpl() const
{
    return m_held.count();
}

std::size_t DriftwellPieceBitmap::GetMissingCountImpl() const
{
    return m_missing.count();
}

bool DriftwellPieceBitmap::IsPieceHeldImpl(std::size_t piece) const
{
    return m_held.test(piece);
}

PieceBitset DriftwellPieceBitmap::GetHeldPiecesImpl() const
{
    return m_held;
}

PieceBitset DriftwellPieceBitmap::GetMissingPiecesImpl() const
{
    return m_missing;
}

void DriftwellPieceBitmap::MarkAllMissingImpl()
{
    m_held.reset();
    // Sets every bit within the size, so the missing count becomes the piece count.
    m_missing.set();
}

void DriftwellPieceBitmap::MarkPieceHeldImpl(std::size_t piece)
{
    // Marking a held piece again changes neither set, so the counts stay right.
    m_held.set(piece);
    m_missing.reset(piece);
}

void DriftwellPieceBitmap::MarkPieceMissingImpl(std::size_t piece)
{
    m_held.reset(piece);
    m_missing.set(piece);
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
