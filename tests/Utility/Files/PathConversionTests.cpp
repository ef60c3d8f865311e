/*
 * Checks that Boost paths convert between wide and narrow text as UTF-8, first in this process and
 * then in a child started without a usable locale, whose log folder and log text both contain
 * non-ASCII characters.
 */
#include "Utility/Files/PathConversion.h"

#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

using namespace Tavrin::Utility;

TEST(PathConversion, WideAndNarrowPathTextConvertAsUtf8)
{
    ImbueUtf8PathConversion();
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows, so \x9fe would be read as one character.
    EXPECT_EQ("/a/gr\xc3\xbc\xc3\x9f" "e", boost::filesystem::path(L"/a/gr\u00fc\u00dfe").string());
    EXPECT_EQ(L"/a/gr\u00fc\u00dfe", boost::filesystem::path("/a/gr\xc3\xbc\xc3\x9f" "e").wstring());
}

// The child (tests/Utility/Files/LocaleLogChild) runs with broken locale settings:
// the whole way from a wide configured folder to a written log line must still work.
TEST(PathConversion, LogsWithoutAUsableLocale)
{
    Tavrin::Testing::TemporaryDirectory folder;
    for (const char* lang : {"", "xx_YY.UTF-8"})
    {
        // LC_ALL and LC_CTYPE take precedence over LANG, so they are removed for the LANG value to
        // count. It is tried empty and with a locale that does not exist.
        Tavrin::Testing::ChildProcess child(Tavrin::Testing::OutsideProgram("env") + " -u LC_ALL -u LC_CTYPE LANG='" +
                                            lang + "' '" +
                                            Tavrin::Testing::SiblingExecutable("LocaleLogChild").string() + "' '" +
                                            folder.String() + "' >/dev/null 2>&1");
        EXPECT_EQ(child.Wait(), 0) << "LANG=" << lang;
    }
    const boost::filesystem::path logs = folder.Path() / "gr\xc3\xbc\xc3\x9f" "e";
    ASSERT_TRUE(boost::filesystem::is_directory(logs));
    std::string content;
    for (boost::filesystem::directory_iterator it(logs), end; it != end; ++it)
    {
        std::ifstream in(it->path().string());
        content.append((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Exit code 0 says only that the line passed the level test, so the text itself is looked for
    // in the files, as UTF-8.
    EXPECT_NE(std::string::npos, content.find("caf\xc3\xa9"));
}
