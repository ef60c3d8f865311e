/*
 * Checks how a GUID is built from 16 bytes and printed as upper-case text.
 */
#include "Utility/Random/Guid.h"

#include <gtest/gtest.h>

using namespace Tavrin::Utility;

TEST(Guid, NilPrintsAsZeros)
{
    EXPECT_EQ("00000000-0000-0000-0000-000000000000", GuidToString(Guid()));
}

TEST(Guid, FromBytesReadsNetworkOrderAndPrintsTheBytesInOrder)
{
    const unsigned char bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                     0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    const Guid guid = GuidFromBytes(bytes);
    // The first byte is the most significant, whatever the host's byte order: 01 23 45 67 becomes
    // 0x01234567. The last eight bytes are kept one by one.
    EXPECT_EQ(0x01234567u, guid.data1);
    EXPECT_EQ(0x89ABu, guid.data2);
    EXPECT_EQ(0xCDEFu, guid.data3);
    EXPECT_EQ(0xFE, guid.data4[0]);
    EXPECT_EQ(0x10, guid.data4[7]);
    EXPECT_EQ("01234567-89AB-CDEF-FEDC-BA9876543210", GuidToString(guid));
    EXPECT_EQ(guid, GuidFromBytes(bytes));
    EXPECT_NE(guid, Guid());
}
