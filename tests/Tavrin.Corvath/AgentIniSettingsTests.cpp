/*
 * Feeds small ini texts to ReadAgentIni and compares the six settings that come back. A shared
 * table holds the format's rules; one test reads each text from a string stream, another reads it
 * again through a stream buffer that refills in pieces of every size, so a rule added to the table
 * is checked both ways. The remaining tests build their own input for what a table row can't show
 * well: an overlong line, NUL bytes and the exact byte where reading stops.
 */
#include "Tavrin.Corvath/AgentIniSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>

using Settings = Tavrin::Corvath::AgentIniSettings;

namespace {

// Hands its text out at most chunk bytes per refill, as a file read in pieces would.
class ChunkedBuffer : public std::streambuf
{
public:
    // chunk must be at least 1: with 0 a refill would expose no bytes and never reach the end.
    ChunkedBuffer(const std::string& text, std::size_t chunk) : m_text(text), m_chunk(chunk) {}

protected:
    int_type underflow() override
    {
        if (m_offset >= m_text.size())
            return traits_type::eof();
        // The last piece may be shorter: 5 bytes of text with a chunk of 2 come out as 2, 2 and 1,
        // then end of file.
        const std::size_t n = std::min(m_chunk, m_text.size() - m_offset);
        char* begin = &m_text[m_offset];
        // The stream reads straight from m_text, which is why the buffer keeps its own copy and
        // never changes it.
        setg(begin, begin, begin + n);
        m_offset += n;
        return traits_type::to_int_type(*begin);
    }

private:
    std::string m_text;
    std::size_t m_chunk;
    std::size_t m_offset = 0;
};

Settings Read(const std::string& text)
{
    std::istringstream stream(text);
    return Tavrin::Corvath::ReadAgentIni(stream);
}

// Joins all six fields into one string, so a single comparison also catches a value that landed in
// the wrong field.
std::string Describe(const Settings& s)
{
    return "Server_Name=" + s.Server_Name + "|Server_Port=" + s.Server_Port + "|Backup_Server_Name=" +
           s.Backup_Server_Name + "|Backup_Server_Port=" + s.Backup_Server_Port + "|Agent_Guid=" + s.Agent_Guid +
           "|Password=" + s.Password;
}

struct Case
{
    const char* name;
    std::string text;
    std::string expected;  // Describe() of the expected settings
};

// Has to stand above Cases: both are built at run time, in the order of their definitions, and the
// table's rows copy this text.
const std::string Header = "[SERVER COMMUNICATIONS]\n";

// Some rows differ by one byte only. A line with nothing before its line feed ends the section,
// while one holding blanks or a carriage return does not, so Windows files keep their section
// across blank lines. A section header that isn't an exact match still ends up outside the wanted
// section, and the entries below it are ignored. A later entry replaces an earlier one even with
// an empty value.
const Case Cases[] = {
    {"TrailingBlanksTrimmed", Header + "Server_Name edge.example   \nServer_Port 443\n",
     "Server_Name=edge.example|Server_Port=443|Backup_Server_Name=|Backup_Server_Port=|Agent_Guid=|Password="},
    {"AllSixKeys",
     Header + "Server_Name a\nServer_Port 1\nBackup_Server_Name b\nBackup_Server_Port 2\nAgent_Guid g\nPassword p w\n",
     "Server_Name=a|Server_Port=1|Backup_Server_Name=b|Backup_Server_Port=2|Agent_Guid=g|Password=p w"},
    {"HeaderWithTrailingBlanksAndCarriageReturn", "[SERVER COMMUNICATIONS]  \r\nServer_Name a\r\n",
     "Server_Name=a|Server_Port=|Backup_Server_Name=|Backup_Server_Port=|Agent_Guid=|Password="},
    {"OtherSectionIgnored", "[OTHER]\nServer_Name a\n[Server Communications]\nServer_Port 1\n",
     "Server_Name=|Server_Port=|Backup_Server_Name=|Backup_Server_Port=|Agent_Guid=|Password="},
    {"EmptyLineEndsSection", Header + "Server_Name a\n\nServer_Port 1\n",
     "Server_Name=a|Server_Port=|Backup_Server_Name=|Backup_Server_Port=|Agent_Guid=|Password="},
    {"BlankOrCarriageReturnLineKeepsSection", Header + "Server_Name a\n   \nServer_Port 1\n\r\nAgent_Guid g\n",
     "Server_Name=a|Server_Port=1|Backup_Server_Name=|Backup_Server_Port=|Agent_Guid=g|Password="},
    {"IndentedAndEqualsLinesIgnored", Header + " Server_Name a\nServer_Name=host\n",
     "Server_Name=|Server_Port=|Backup_Server_Name=|Backup_Server_Port=|Agent_Guid=|Password="},
    {"CommentsOnlyAtLineStart", Header + "; Server_Name a\n# Server_Name b\nServer_Port 443 ; remark\n",
     "Server_Name=|Server_Port=443 ; remark|Backup_Server_Name=|Backup_Server_Port=|Agent_Guid=|Password="},
    {"HeaderWithRemarkIsNoHeader", "[OTHER]\nServer_Name x\n[SERVER COMMUNICATIONS] ; remark\nServer_Name a\n",
     "Server_Name=|Server_Port=|Backup_Server_Name=|Backup_Server_Port=|Agent_Guid=|Password="},
    {"EmptyValue", Header + "Server_Name x\nServer_Name    \n",
     "Server_Name=|Server_Port=|Backup_Server_Name=|Backup_Server_Port=|Agent_Guid=|Password="},
    {"LaterEntryWins", Header + "Agent_Guid one\nAgent_Guid two",
     "Server_Name=|Server_Port=|Backup_Server_Name=|Backup_Server_Port=|Agent_Guid=two|Password="},
    {"KeysCompareExactly", Header + "server_name a\nServer_Name\tb\n",
     "Server_Name=b|Server_Port=|Backup_Server_Name=|Backup_Server_Port=|Agent_Guid=|Password="},
    {"WindowsLineEnds", "[SERVER COMMUNICATIONS]\r\nServer_Name a\r\n\r\nServer_Port 1\r\n",
     "Server_Name=a|Server_Port=1|Backup_Server_Name=|Backup_Server_Port=|Agent_Guid=|Password="},
    {"SectionNameUpToLastBracket", "[SERVER COMMUNICATIONS]]\nServer_Name a\n",
     "Server_Name=|Server_Port=|Backup_Server_Name=|Backup_Server_Port=|Agent_Guid=|Password="},
    {"EntryOutsideAnySection", "Server_Name a\n",
     "Server_Name=|Server_Port=|Backup_Server_Name=|Backup_Server_Port=|Agent_Guid=|Password="},
    {"Empty", "", "Server_Name=|Server_Port=|Backup_Server_Name=|Backup_Server_Port=|Agent_Guid=|Password="},
};

} // namespace

TEST(AgentIniSettings, ReadsTheFileAsTheFormatSays)
{
    for (const Case& c : Cases)
        EXPECT_EQ(Describe(Read(c.text)), c.expected) << c.name;
}

TEST(AgentIniSettings, SameResultInEveryChunkSize)
{
    for (const Case& c : Cases)
    {
        // Size 1 splits every key, value and CR LF pair between refills; the last size is larger
        // than the text and gives it in one piece. The empty text still gets one round, with chunk
        // 1.
        for (std::size_t chunk = 1; chunk <= c.text.size() + 1; ++chunk)
        {
            ChunkedBuffer buffer(c.text, chunk);
            std::istream stream(&buffer);
            EXPECT_EQ(Describe(Tavrin::Corvath::ReadAgentIni(stream)), c.expected) << c.name << " chunk " << chunk;
        }
    }
}

TEST(AgentIniSettings, OverlongLineIsIgnoredWhole)
{
    const std::string longValue(5000, 'x');
    // The long value must not come back cut short, nor may its tail be taken for a line of its
    // own; the port shows that reading goes on in the same section behind it.
    const Settings s = Read(Header + "Server_Name " + longValue + "\nServer_Port 443\n");
    EXPECT_EQ(s.Server_Name, "");
    EXPECT_EQ(s.Server_Port, "443");
}

TEST(AgentIniSettings, ReadingStopsAtTheSizeLimit)
{
    // 2 MiB of comment lines: the entry behind them is past the limit.
    std::string text = Header;
    // 1025 bytes with the '#' and the line feed, short enough not to count as an overlong line.
    const std::string comment = "#" + std::string(1023, 'c') + "\n";
    while (text.size() < 2 * 1024 * 1024)
        text += comment;
    text += "Agent_Guid late\n";
    // A later Agent_Guid would replace the earlier one, so "early" remains only if the last line
    // was never read.
    EXPECT_EQ(Read(Header + "Agent_Guid early\n" + text).Agent_Guid, "early");
}

TEST(AgentIniSettings, EmbeddedNulBytesStayInTheValue)
{
    // The length of 15 is needed because a string made from the bare literal would end at the NUL.
    const Settings s = Read(Header + std::string("Agent_Guid a\0b\n", 15));
    EXPECT_EQ(s.Agent_Guid, std::string("a\0b", 3));
}

// The header and comment lines, exactly n bytes of them.
std::string HeaderAndCommentsOfSize(std::size_t n)
{
    std::string text = Header;
    const std::string comment = "#" + std::string(1023, 'c') + "\n";
    // Keeps 2 bytes back for the '#' and line feed of the closing line, which fills up the rest.
    // For n = 1048554, 1022 full comments follow the 24 header bytes, and the closing line gets
    // 978 'c's. n must be at least 26, or the subtraction below wraps around.
    while (text.size() + comment.size() + 2 <= n)
        text += comment;
    return text + "#" + std::string(n - text.size() - 2, 'c') + "\n";
}

// The line that the 1 MiB limit cuts used to be read as if whole, and gave a server
// name cut short; a line that ends right at the limit is still whole.
TEST(AgentIniSettings, RegressionLineCutByTheSizeLimitIsDropped)
{
    const std::size_t limit = 1024 * 1024;
    // 30 bytes: 12 for the key and its blank, 18 for the host name.
    const std::string entry = "Server_Name server.example.com";
    // Cut after "Server_Name server.exa", with more of the line behind.
    const std::string cut = HeaderAndCommentsOfSize(limit - 22) + entry + "\n";
    EXPECT_EQ(Read(cut).Server_Name, "");

    // One byte less than the entry is for its line feed, which becomes the last byte inside the
    // limit.
    const std::string whole = HeaderAndCommentsOfSize(limit - entry.size() - 1) + entry + "\n";
    ASSERT_EQ(whole.size(), limit);
    EXPECT_EQ(Read(whole).Server_Name, "server.example.com");
    // Here the input itself ends before the limit, so the unfinished line counts as whole.
    EXPECT_EQ(Read(whole.substr(0, limit - 1)).Server_Name, "server.example.com"); // no last line feed
    EXPECT_EQ(Read(whole + "Server_Port 1\n").Server_Name, "server.example.com");
}
