#pragma once

#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// The geometry of one file's pieces and their expected digests. Piece i covers the
// bytes [i * piece size, min((i + 1) * piece size, file size)). Piece numbers are not
// checked: callers pass numbers below the piece count.
class IDriftwellPieceInfo : private boost::noncopyable
{
public:
    virtual ~IDriftwellPieceInfo() = default;

    std::uint64_t GetFileSize() const { return GetFileSizeImpl(); }
    std::uint64_t GetPieceSize() const { return GetPieceSizeImpl(); }
    std::uint64_t GetPieceCount() const { return GetPieceCountImpl(); }
    // piece * piece size.
    std::uint64_t GetPieceOffset(std::uint64_t piece) const { return GetPieceOffsetImpl(piece); }
    // The piece size, but for the last piece, which may be shorter.
    std::uint64_t GetPieceLength(std::uint64_t piece) const { return GetPieceLengthImpl(piece); }
    std::uint64_t GetHashSize() const { return GetHashSizeImpl(); }
    // A view of the piece's expected digest; valid while this object lives.
    Utility::ConstBufferDescriptor GetPieceHash(std::uint64_t piece) const { return GetPieceHashImpl(piece); }

protected:
    virtual std::uint64_t GetFileSizeImpl() const = 0;
    virtual std::uint64_t GetPieceSizeImpl() const = 0;
    virtual std::uint64_t GetPieceCountImpl() const = 0;
    virtual std::uint64_t GetPieceOffsetImpl(std::uint64_t piece) const = 0;
    virtual std::uint64_t GetPieceLengthImpl(std::uint64_t piece) const = 0;
    virtual std::uint64_t GetHashSizeImpl() const = 0;
    virtual Utility::ConstBufferDescriptor GetPieceHashImpl(std::uint64_t piece) const = 0;
};

typedef boost::shared_ptr<IDriftwellPieceInfo> IDriftwellPieceInfoPtr;

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
