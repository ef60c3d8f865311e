#pragma once

#include <boost/dynamic_bitset/dynamic_bitset.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// One bit per piece: piece i is bit i mod 8 (least significant first) of block byte
// i / 8, and the bits of the last byte above the piece count are 0. The peer wire and
// the download store carry these same bytes.
typedef boost::dynamic_bitset<unsigned char> PieceBitset;

// Which pieces of a file this endpoint holds and which it still misses; the two sets
// are each other's complement over the piece count. Piece numbers are not checked:
// callers pass numbers below the piece count.
class IDriftwellPieceBitmap : private boost::noncopyable
{
public:
    virtual ~IDriftwellPieceBitmap() = default;

    std::size_t GetPieceCount() const { return GetPieceCountImpl(); }
    std::size_t GetHeldCount() const { return GetHeldCountImpl(); }
    std::size_t GetMissingCount() const { return GetMissingCountImpl(); }
    bool IsPieceHeld(std::size_t piece) const { return IsPieceHeldImpl(piece); }
    // Copies.
    PieceBitset GetHeldPieces() const { return GetHeldPiecesImpl(); }
    PieceBitset GetMissingPieces() const { return GetMissingPiecesImpl(); }

    void MarkAllMissing() { MarkAllMissingImpl(); }
    void MarkPieceHeld(std::size_t piece) { MarkPieceHeldImpl(piece); }
    void MarkPieceMissing(std::size_t piece) { MarkPieceMissingImpl(piece); }

protected:
    virtual std::size_t GetPieceCountImpl() const = 0;
    virtual std::size_t GetHeldCountImpl() const = 0;
    virtual std::size_t GetMissingCountImpl() const = 0;
    virtual bool IsPieceHeldImpl(std::size_t piece) const = 0;
    virtual PieceBitset GetHeldPiecesImpl() const = 0;
    virtual PieceBitset GetMissingPiecesImpl() const = 0;
    virtual void MarkAllMissingImpl() = 0;
    virtual void MarkPieceHeldImpl(std::size_t piece) = 0;
    virtual void MarkPieceMissingImpl(std::size_t piece) = 0;
};

typedef boost::shared_ptr<IDriftwellPieceBitmap> IDriftwellPieceBitmapPtr;

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
