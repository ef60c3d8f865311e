/*
 * Encodes the shared peer inputs and holds the text against the base32 program in both directions:
 * it must write the same text and decode ours to the input.
 */
#include "Utility/Text/Base32.h"

#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Utility/Text/EncodingPeerInputs.h"

#include <gtest/gtest.h>

using namespace Tavrin::Utility;
using Tavrin::Testing::EncodingPeerInputs;
using Tavrin::Testing::OutsideProgram;
using Tavrin::Testing::RunProgram;

TEST(Base32Peer, AgreesWithCoreutilsBase32)
{
    for (const auto& input : EncodingPeerInputs())
    {
        const std::string ours = Base32Encode(input.second.data(), input.second.size());
        // -w 0 stops line wrapping, so the texts compare whole.
        EXPECT_EQ(RunProgram(OutsideProgram("base32") + " -w 0", input.second), ours) << input.first;
        EXPECT_EQ(input.second, RunProgram(OutsideProgram("base32") + " -d", ours)) << input.first;
    }
}
