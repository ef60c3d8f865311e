/*
 * Checks the conversion between IP addresses and text in both directions. A shared table drives
 * two tests: one reads a row's text and writes the address back, the other hands the same texts to
 * Python in a single run and compares the answers line by line, so the row order ties an answer to
 * its row. The remaining tests cover scope ids, the throwing variant of the reader, and a round
 * trip over generated addresses, where no expected text is written down and only the return to the
 * same address counts.
 */
#include "Net/Interfaces/IPAddressText.h"

#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryFile.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <sstream>
#include <string>
#include <vector>

using Tavrin::Net::IPAddressFromString;
using Tavrin::Net::IPAddressToString;
using Tavrin::Net::TryIPAddressFromString;

namespace {

// One table for our reader and writer and for Python's ipaddress module. expected is
// our text form after reading, empty when we refuse the text; python is what Python
// answers ("" refused, "=" the same as ours) where the two differ on purpose, with
// the reason.
struct TextCase
{
    const char* text;
    const char* expected;
    const char* python;
    const char* why;
};

const TextCase TextCases[] = {
    {"127.0.0.1", "127.0.0.1", "=", ""},
    {"0.0.0.0", "0.0.0.0", "=", ""},
    {"255.255.255.255", "255.255.255.255", "=", ""},
    {"001.002.003.004", "1.2.3.4", "", "leading zeros are allowed here; Python refuses them as ambiguous"},
    {"256.1.1.1", "", "=", ""},
    {"1.2.3", "", "=", ""},
    {"1.2.3.4.5", "", "=", ""},
    {"1..2.3", "", "=", ""},
    {" 1.2.3.4", "", "=", ""},
    {"1.2.3.4 ", "", "=", ""},
    {"::", "::", "=", ""},
    {"::1", "::1", "=", ""},
    {"[::1]", "::1", "", "brackets are read here; Python refuses them"},
    {"[::1", "::1", "", "an opening bracket alone is read here"},
    {"fe80::1%4", "fe80::1%4", "=", ""},
    {"[fe80::1%4]", "fe80::1%4", "", "brackets"},
    {"fe80::1%", "fe80::1", "", "an empty zone is scope 0 here; Python refuses it"},
    {"::ffff:10.1.2.3", "::ffff:a01:203", "=", ""},
    {"FE80::ABCD", "fe80::abcd", "=", ""},
    {"fe80::1%en0", "", "fe80::1%en0", "only numeric zones here; Python keeps any zone text"},
    {"1:2:3:4:5:6:7:8:9", "", "=", ""},
    {"1::2::3", "", "=", ""},
    {":1::", "", "=", ""},
    {"1:", "", "=", ""},
    {"12345::", "", "=", ""},
    {"[::1]:80", "", "=", ""},
    {"1:2:3:4::5:6:7:8", "1:2:3:4:5:6:7:8", "", "a \"::\" standing for no group is read here; Python refuses it"},
    {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", "=", ""},
    {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", "=", ""},
    {"1:0:2:0:0:0:0:0", "1:0:2::", "=", ""},
    {"0:0:0:0:0:ffff:102:304", "::ffff:102:304", "=", ""},
    {"fe80:0:0:0:0:0:0:1", "fe80::1", "=", ""},
    {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304", "=", ""},
    {"1:2:3:4:5:6:7:1.2.3.4", "", "=", ""},
    {"::a.1.2.3", "", "=", ""},
    {"::1.2.3.4:5", "", "=", ""},
    {"fe80::1%4294967296", "", "fe80::1%4294967296", "scope ids beyond 32 bits are refused here"},
    {"", "", "=", ""},
};

// The texts travel in a file, so blanks, brackets and empty texts need no quoting on the command
// line.
std::string PythonAnswers(const std::vector<std::string>& texts)
{
    std::ostringstream input;
    // A newline follows the last text too, so splitting at newlines leaves one empty piece at the
    // end, which the script drops with [:-1]. The empty text in the table's last row therefore
    // still counts as a line of its own.
    for (const std::string& text : texts)
        input << text << '\n';
    Tavrin::Testing::TemporaryFile file(input.str());
    // A refused text prints a blank line instead of nothing, which keeps the answers in step with
    // the texts.
    const char* script = "import ipaddress,sys\n"
                         "for line in open(sys.argv[1]).read().split('\\n')[:-1]:\n"
                         "    try: print(str(ipaddress.ip_address(line)))\n"
                         "    except ValueError: print('')\n";
    Tavrin::Testing::TemporaryFile scriptFile(script);
    return Tavrin::Testing::RunProgram(Tavrin::Testing::PythonWithModules() + " '" + scriptFile.Path() + "' '" +
                                       file.Path() + "'");
}

} // namespace

TEST(IPAddressText, ReadsAndWritesTheTable)
{
    for (const TextCase& c : TextCases)
    {
        boost::system::error_code error;
        const boost::asio::ip::address address = TryIPAddressFromString(c.text, error);
        // A refusal has to show in both results: the error is EINVAL and the address is the
        // default-constructed one.
        if (*c.expected == '\0')
        {
            EXPECT_EQ(boost::system::error_code(EINVAL, boost::system::generic_category()), error) << c.text;
            EXPECT_EQ(boost::asio::ip::address(), address) << c.text;
        }
        else
        {
            EXPECT_FALSE(error) << c.text;
            EXPECT_EQ(c.expected, IPAddressToString(address)) << c.text;
        }
    }
}

TEST(IPAddressText, AgreesWithPythonExceptWhereListed)
{
    std::vector<std::string> texts;
    for (const TextCase& c : TextCases)
        texts.push_back(c.text);
    std::istringstream answers(PythonAnswers(texts));
    for (const TextCase& c : TextCases)
    {
        std::string python;
        // A missing line ends the test, since the rows after it would have no answer to compare
        // with.
        ASSERT_TRUE(std::getline(answers, python)) << c.text;
        const std::string expected = std::string(c.python) == "=" ? c.expected : c.python;
        EXPECT_EQ(expected, python) << c.text << " (" << c.why << ")";
    }
}

TEST(IPAddressText, ScopeIdsAreReadAndWritten)
{
    const boost::asio::ip::address address = IPAddressFromString("fe80::1%4");
    // to_v6 throws on an address of the other family, so the family is settled first.
    ASSERT_TRUE(address.is_v6());
    EXPECT_EQ(4u, address.to_v6().scope_id());
    EXPECT_EQ(4u, IPAddressFromString("[fe80::1%4]").to_v6().scope_id());
}

TEST(IPAddressText, FromStringThrowsEinval)
{
    try
    {
        IPAddressFromString("1.2.3");
        FAIL() << "no exception";
    }
    catch (const boost::system::system_error& e)
    {
        EXPECT_EQ(boost::system::error_code(EINVAL, boost::system::generic_category()), e.code());
    }
}

TEST(IPAddressText, EveryWrittenTextReadsBackAsTheSameAddress)
{
    // Addresses with zero runs in every place and length, scope ids included.
    std::vector<boost::asio::ip::address> addresses;
    // Each bit of pattern makes one group non-zero. Pattern 5 sets groups 0 and 2 to 0005 and 2205
    // and, as 5 is no multiple of 3, gets scope id 5000015: 5:0:2205::%5000015.
    for (unsigned pattern = 0; pattern < 256; ++pattern)
    {
        boost::asio::ip::address_v6::bytes_type bytes{};
        for (int group = 0; group < 8; ++group)
            if (pattern & (1u << group))
            {
                bytes[2 * group] = static_cast<unsigned char>(group * 17);
                bytes[2 * group + 1] = static_cast<unsigned char>(pattern);
            }
        addresses.push_back(boost::asio::ip::address_v6(bytes, pattern % 3 == 0 ? 0 : pattern * 1000003ul));
    }
    addresses.push_back(boost::asio::ip::address_v4(0x0a000001));
    addresses.push_back(boost::asio::ip::address_v4(0xffffffff));
    for (const boost::asio::ip::address& address : addresses)
    {
        boost::system::error_code error;
        const std::string text = IPAddressToString(address);
        const boost::asio::ip::address back = TryIPAddressFromString(text, error);
        EXPECT_FALSE(error) << text;
        EXPECT_EQ(address, back) << text;
        if (address.is_v6())
        {
            EXPECT_EQ(address.to_v6().scope_id(), back.to_v6().scope_id()) << text;
        }
    }
}
