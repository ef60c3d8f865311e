#pragma once

#include "Net/Driftwell/IDriftwellPieceBitmap.h"

namespace Tavrin {
namespace Net {
namespace Driftwell {

// The held and missing sets in memory.
class DriftwellPieceBitmap : public IDriftwellPieceBitmap
{
public:
    // The held pieces; every other piece of the bitmap's size is missing.
    explicit DriftwellPieceBitmap(const PieceBitset& held);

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
    PieceBitset m_held;
    PieceBitset m_missing;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
