/*
 * Checks standard and URL-safe Base64 against the coreutils programs on the shared peer inputs:
 * both sides must write the same text, and each program must decode ours to the input.
 */
#include "Utility/Text/Base64.h"

#include "Support/BufferBytes.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Utility/Text/EncodingPeerInputs.h"

#include <gtest/gtest.h>

using namespace Tavrin::Utility;
using Tavrin::Testing::BufferBytes;
using Tavrin::Testing::EncodingPeerInputs;
using Tavrin::Testing::OutsideProgram;
using Tavrin::Testing::RunProgram;

TEST(Base64Peer, AgreesWithCoreutilsBase64)
{
    for (const auto& input : EncodingPeerInputs())
    {
        const std::string ours = Base64Encode(input.second.data(), input.second.size());
        const std::string theirs = RunProgram(OutsideProgram("base64") + " -w 0", input.second);
        EXPECT_EQ(theirs, ours) << input.first;
        // Decodes the program's text rather than ours, so a fault in our encoder does not also
        // fail our decoder.
        EXPECT_EQ(input.second, BufferBytes(Base64Decode(theirs))) << input.first;
        EXPECT_EQ(input.second, RunProgram(OutsideProgram("base64") + " -d", ours)) << input.first;
    }
}

TEST(Base64Peer, UrlFormAgreesWithBasencBase64url)
{
    for (const auto& input : EncodingPeerInputs())
    {
        const std::string ours = Base64UrlEncode(input.second.data(), input.second.size());
        EXPECT_EQ(RunProgram(OutsideProgram("basenc") + " --base64url -w 0", input.second), ours) << input.first;
        // Only basenc decodes this form here, as Base64Decode refuses '-' and '_'.
        EXPECT_EQ(input.second, RunProgram(OutsideProgram("basenc") + " --base64url -d", ours)) << input.first;
    }
}
