/*
 * Checks which pieces of a file count as held or missing, first in a bitmap in memory and then in
 * one that writes each change to a store. Expected values are written as bytes, eight pieces to a
 * byte with the lowest piece in the lowest bit, and two helpers convert between these and the
 * bitset. The persistent tests keep their own pointer to the counting store that the bitmap uses,
 * so they can see its reads, its writes and the bits it holds. The bitmap is filled from the store
 * on construction, and a mark changes memory before it writes.
 */
#include "Net/Driftwell/DriftwellPieceBitmap.h"

#include "Net/Driftwell/CountingPersistence.h"
#include "Net/Driftwell/DriftwellPieceBitmapPersistent.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Driftwell {
namespace {

// Each byte becomes one block, so two bytes first give 16 bits; the resize then cuts them to the
// piece count. With 10 pieces, 0x01 0x02 sets bits 0 and 9, and the six bits beyond the end are
// dropped.
PieceBitset FromBytes(std::size_t pieces, const std::vector<unsigned char>& bytes)
{
    PieceBitset bits(bytes.begin(), bytes.end());
    bits.resize(pieces);
    return bits;
}

std::vector<unsigned char> Bytes(const PieceBitset& bits)
{
    // The vector needs its full size beforehand, since to_block_range writes through the iterator
    // and does not grow it. Ten bits take two bytes, and no bits take none.
    std::vector<unsigned char> bytes(bits.num_blocks());
    boost::to_block_range(bits, bytes.begin());
    return bytes;
}

TEST(DriftwellPieceBitmap, HeldAndMissingAreComplementsInTheStoredByteForm)
{
    struct Case
    {
        std::size_t pieces;
        std::vector<unsigned char> held;
        std::vector<unsigned char> missing;
        std::size_t heldCount;
    };
    // The complement stays within the piece count. For 10 pieces with 0 and 9 held, the second
    // missing byte is 0x01 and not 0xFD, so the unused bits are not counted as missing. Eight
    // pieces fill a byte exactly, and nine spill one bit into a second.
    const Case cases[] = {
        {10, {0x01, 0x02}, {0xFE, 0x01}, 2},
        {10, {0x00, 0x00}, {0xFF, 0x03}, 0},
        {10, {0xFF, 0x03}, {0x00, 0x00}, 10},
        {8, {0x81}, {0x7E}, 2},
        {9, {0x00, 0x01}, {0xFF, 0x00}, 1},
        {0, {}, {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pieces);
        const DriftwellPieceBitmap bitmap(FromBytes(c.pieces, c.held));
        EXPECT_EQ(bitmap.GetPieceCount(), c.pieces);
        EXPECT_EQ(bitmap.GetHeldCount(), c.heldCount);
        EXPECT_EQ(bitmap.GetMissingCount(), c.pieces - c.heldCount);
        EXPECT_EQ(Bytes(bitmap.GetHeldPieces()), c.held);
        EXPECT_EQ(Bytes(bitmap.GetMissingPieces()), c.missing);
        for (std::size_t piece = 0; piece < c.pieces; ++piece)
            EXPECT_EQ(bitmap.IsPieceHeld(piece), ((c.held[piece / 8] >> (piece % 8)) & 1) != 0) << piece;
    }
}

// Each mark changes the bitmap as the in-memory one does and then writes the whole
// held bitmap to the store exactly once, also when nothing changed.
TEST(DriftwellPieceBitmapPersistent, EachMarkWritesTheWholeBitmapOnce)
{
    struct Case
    {
        const char* what;
        std::function<void(IDriftwellPieceBitmap&)> mark;
        std::vector<unsigned char> held;
        std::vector<unsigned char> missing;
    };
    // Every case starts with pieces 0 and 9 held. Marking piece 3 adds 0x08 to the first byte,
    // which turns held 0x01 into 0x09 and missing 0xFE into 0xF6.
    const Case cases[] = {
        {"a missing piece held", [](IDriftwellPieceBitmap& b) { b.MarkPieceHeld(3); }, {0x09, 0x02}, {0xF6, 0x01}},
        {"a held piece held again", [](IDriftwellPieceBitmap& b) { b.MarkPieceHeld(9); }, {0x01, 0x02}, {0xFE, 0x01}},
        {"a held piece missing", [](IDriftwellPieceBitmap& b) { b.MarkPieceMissing(0); }, {0x00, 0x02}, {0xFF, 0x01}},
        {"a missing piece missing again", [](IDriftwellPieceBitmap& b) { b.MarkPieceMissing(1); }, {0x01, 0x02},
         {0xFE, 0x01}},
        {"all missing", [](IDriftwellPieceBitmap& b) { b.MarkAllMissing(); }, {0x00, 0x00}, {0xFF, 0x03}},
    };
    const HttpUri url = *HttpUri::Parse("http://files.example/report.pdf");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new store and bitmap for each case, so that the counts start from zero and no mark
        // carries over.
        const auto counting = boost::make_shared<Testing::CountingPersistence>(FromBytes(10, {0x01, 0x02}));
        const IDriftwellPersistencePtr store = counting;
        DriftwellPieceBitmapPersistent bitmap(url, store);
        // Construction reads the record once and writes nothing.
        EXPECT_EQ(counting->readUrls, std::vector<std::string>{url.ToString()});
        EXPECT_TRUE(counting->updatedUrls.empty());

        c.mark(bitmap);
        EXPECT_EQ(counting->updatedUrls, std::vector<std::string>{url.ToString()});
        EXPECT_EQ(Bytes(counting->stored), c.held);
        EXPECT_EQ(Bytes(bitmap.GetHeldPieces()), c.held);
        EXPECT_EQ(Bytes(bitmap.GetMissingPieces()), c.missing);
        EXPECT_EQ(bitmap.GetHeldCount() + bitmap.GetMissingCount(), 10u);

        // Reads never write.
        bitmap.GetPieceCount();
        bitmap.IsPieceHeld(0);
        bitmap.GetHeldCount();
        bitmap.GetMissingCount();
        EXPECT_EQ(counting->updatedUrls.size(), 1u);
    }
}

TEST(DriftwellPieceBitmapPersistent, FailedStoreLeavesTheChangeInMemoryAndPassesTheError)
{
    const HttpUri url = *HttpUri::Parse("http://files.example/report.pdf");
    const auto counting = boost::make_shared<Testing::CountingPersistence>(FromBytes(10, {0x01, 0x02}));
    const IDriftwellPersistencePtr store = counting;
    DriftwellPieceBitmapPersistent bitmap(url, store);
    counting->failUpdates = true;
    // The mark is not rolled back when the write throws: memory then has piece 4 and the store
    // does not.
    EXPECT_THROW(bitmap.MarkPieceHeld(4), std::runtime_error);
    EXPECT_TRUE(bitmap.IsPieceHeld(4));
    EXPECT_EQ(Bytes(counting->stored), (std::vector<unsigned char>{0x01, 0x02}));

    counting->failUpdates = false;
    bitmap.MarkPieceHeld(5);
    // The next successful mark also brings the store up to date with the failed one, because the
    // whole bitmap is written: 0x01 with 0x10 for piece 4 and 0x20 for piece 5 is 0x31.
    EXPECT_EQ(Bytes(counting->stored), (std::vector<unsigned char>{0x31, 0x02}));
}

TEST(DriftwellPieceBitmapPersistent, RecordOfNoPiecesCountsNothing)
{
    const HttpUri url = *HttpUri::Parse("http://files.example/none");
    const auto counting = boost::make_shared<Testing::CountingPersistence>(PieceBitset());
    const IDriftwellPersistencePtr store = counting;
    DriftwellPieceBitmapPersistent bitmap(url, store);
    EXPECT_EQ(bitmap.GetPieceCount(), 0u);
    EXPECT_EQ(bitmap.GetHeldCount(), 0u);
    EXPECT_EQ(bitmap.GetMissingCount(), 0u);
    // On these bitsets empty() means a size of zero, not that no bit is set, so this checks that
    // no pieces were made up for an empty record.
    EXPECT_TRUE(bitmap.GetHeldPieces().empty());
    EXPECT_TRUE(bitmap.GetMissingPieces().empty());
}

} // namespace
} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
