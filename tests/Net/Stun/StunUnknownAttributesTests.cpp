/*
 * Checks which attribute types a message makes its receiver answer for: those a StunVocabulary has
 * no entry for and whose type is below 0x8000, the range STUN reserves for attributes that must be
 * understood. Messages come in two ways, assembled attribute by attribute or parsed from raw
 * bytes, and go with a vocabulary to StunUnknownAttributes.
 */
#include "Net/Stun/StunUnknownAttributes.h"

#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunServerTestStack.h"
#include "Net/Stun/StunVocabulary.h"

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include <cstdint>
#include <vector>

namespace {

using namespace Tavrin::Net::Stun;
using Tavrin::Testing::AnyStunAttribute;

IStunMessagePtr WithAttributes(const std::vector<std::uint16_t>& types)
{
    const IStunMessagePtr message = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    for (const std::uint16_t type : types)
    {
        AnyStunAttribute attribute(type);
        message->AddAttribute(attribute);
    }
    return message;
}

// Reads the types off the message's own attribute list, so a test can tell what parsing kept from
// what List reports.
std::vector<std::uint16_t> ListedTypes(const IStunMessage& message)
{
    std::vector<std::uint16_t> types;
    for (const auto& attribute : message.GetAttributeList())
        types.push_back(static_cast<std::uint16_t>(attribute.first));
    return types;
}

TEST(StunUnknownAttributes, RequiredUnknownTypesInWireOrderWithRepeats)
{
    const auto vocabulary = boost::make_shared<StunVocabulary>();
    // Priority is the sole type registered, so the other types in the table count as unknown.
    vocabulary->AddAttribute(
        boost::make_shared<StunAttributeSerializerFactory<Tavrin::Net::Ice::StunAttributeSerializerPriority>>());
    const std::uint16_t known = static_cast<std::uint16_t>(StunAttributeType::Priority);
    const struct
    {
        const char* name;
        std::vector<std::uint16_t> types;
        std::vector<std::uint16_t> unknown;
    } cases[] = {
        {"none", {}, {}},
        {"known only", {known}, {}},
        {"optional ones are no fault", {0x8030, 0xFFFF}, {}},
        {"repeats kept", {0x0030, 0x8030, known, 0x0030, 0x7FFF}, {0x0030, 0x0030, 0x7FFF}},
        {"the last of many", [&] {
             // Forty known attributes come first, so a search that gives up early or looks at the
             // first attribute alone misses 0x0032.
             std::vector<std::uint16_t> types(40, known);
             types.push_back(0x0032);
             return types;
         }(), {0x0032}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const IStunMessagePtr message = WithAttributes(c.types);
        EXPECT_EQ(StunUnknownAttributes::Any(*message, *vocabulary), !c.unknown.empty());
        EXPECT_EQ(StunUnknownAttributes::List(*message, *vocabulary), c.unknown);
    }
}

// Received bytes whose last attribute claims more value than the message holds: that
// one is read neither by the message's list nor here.
TEST(StunUnknownAttributes, AValuePastTheEndIsNoAttribute)
{
    // The header's length, 0x0C, is right: 20 header bytes plus 12 make the 32 given. The first
    // attribute takes 8 of those 12; the second has its 4-byte header left but claims 16 bytes of
    // value.
    const std::uint8_t bytes[] = {0x00, 0x01, 0x00, 0x0C, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                  12,   0x00, 0x30, 0x00, 0x04, 1,    2,    3,    4, 0x00, 0x31, 0x00, 0x10};
    const StunMessage message(bytes, 0, sizeof bytes);
    // With nothing registered, 0x0031 would be listed too if it were read.
    const StunVocabulary vocabulary;
    EXPECT_EQ(ListedTypes(message), (std::vector<std::uint16_t>{0x0030}));
    EXPECT_EQ(StunUnknownAttributes::List(message, vocabulary), (std::vector<std::uint16_t>{0x0030}));
}

} // namespace
