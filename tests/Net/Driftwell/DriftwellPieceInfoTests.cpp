/*
 * Checks how a DriftwellPieceInfo divides a file into pieces and how it gives out their digests.
 * One test builds an object without digests for each row of a table and compares count, offsets
 * and lengths; the other builds one with three digests and inspects the views it returns. The
 * objects are const and the tests share no state, so they can run in either order.
 */
#include "Net/Driftwell/DriftwellPieceInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Driftwell {
namespace {

TEST(DriftwellPieceInfo, GeometryOfWholeShortAndEmptyFiles)
{
    struct Case
    {
        std::uint64_t fileSize;
        std::uint64_t pieceSize;
        std::uint64_t pieceCount;
        std::uint64_t lastLength;
    };
    const std::uint64_t TiB = std::uint64_t(1) << 40;
    // The last row needs care with overflow: 2^64 - 1 bytes in pieces of 2^26 make 2^38 pieces,
    // the last one byte short, and adding pieceSize - 1 before dividing would wrap. In the row
    // above, 2^40 / 2^26 = 16384 full pieces, plus one of 3 bytes.
    const Case cases[] = {
        {25, 10, 3, 5},
        {30, 10, 3, 10},
        {0, 10, 0, 0},
        {1, 10, 1, 1},
        {11, 10, 2, 1},
        {TiB + 3, std::uint64_t(1) << 26, (1 << 14) + 1, 3},
        {~std::uint64_t(0), std::uint64_t(1) << 26, std::uint64_t(1) << 38, (std::uint64_t(1) << 26) - 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.fileSize) + "/" + std::to_string(c.pieceSize));
        const DriftwellPieceInfo info(c.fileSize, c.pieceSize, 0, Utility::ConstBufferDescriptor());
        EXPECT_EQ(info.GetFileSize(), c.fileSize);
        EXPECT_EQ(info.GetPieceSize(), c.pieceSize);
        ASSERT_EQ(info.GetPieceCount(), c.pieceCount);
        // For 2^38 pieces this visits 0, 1 and 2, then jumps to count - 3, which the increment
        // turns into the last two pieces.
        for (std::uint64_t piece = 0; piece < c.pieceCount; ++piece)
        {
            EXPECT_EQ(info.GetPieceOffset(piece), piece * c.pieceSize) << piece;
            EXPECT_EQ(info.GetPieceLength(piece), piece + 1 < c.pieceCount ? c.pieceSize : c.lastLength) << piece;
            if (piece == 2 && c.pieceCount > 10)
                piece = c.pieceCount - 3; // the first and the last few
        }
        // An empty file has no pieces, and count - 1 would wrap around.
        if (c.pieceCount > 0)
        {
            EXPECT_EQ(info.GetPieceOffset(c.pieceCount - 1) + info.GetPieceLength(c.pieceCount - 1), c.fileSize);
        }
    }
}

TEST(DriftwellPieceInfo, PieceHashIsAViewOfItsOwnCopyOfTheDigests)
{
    std::vector<std::uint8_t> hashes(3 * 20);
    std::iota(hashes.begin(), hashes.end(), 0);
    const DriftwellPieceInfo info(25, 10, 20, Utility::ConstBufferDescriptor(hashes.data(), hashes.size()));
    // The size stays the same, so the vector's storage is overwritten in place; a view of the
    // caller's bytes would now read 0xEE.
    hashes.assign(hashes.size(), 0xEE);

    EXPECT_EQ(info.GetHashSize(), 20u);
    const Utility::ConstBufferDescriptor hash = info.GetPieceHash(2);
    ASSERT_EQ(hash.size, 20u);
    EXPECT_EQ(std::vector<std::uint8_t>(hash.data, hash.data + hash.size),
              [] {
                  std::vector<std::uint8_t> expected(20);
                  std::iota(expected.begin(), expected.end(), 40);
                  return expected;
              }());
    // The digests lie end to end, so that of piece 2 starts 2 * 20 = 40 bytes after that of piece
    // 0.
    EXPECT_EQ(info.GetPieceHash(0).data + 40, hash.data);
}

} // namespace
} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
