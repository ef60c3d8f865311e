// The endpoint's file downloader factory: which kinds get a downloader, each its own.
#include "Net/Http/FileDownloaderFactory.h"

#include <gtest/gtest.h>

namespace Tavrin {
namespace Net {
namespace {

TEST(FileDownloaderFactory, KindsZeroAndOneGetADownloaderOfTheirOwnAndOthersNone)
{
    FileDownloaderFactory factory{IHttpFileDownloadManagerPtr()};
    const HttpUri uri = *HttpUri::Parse("http://files.example/report.pdf");
    const struct
    {
        std::uint32_t kind;
        bool made;
    } cases[] = {{0, true}, {1, true}, {2, false}, {3, false}, {0xFFFFFFFFu, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.kind);
        const IFileDownloaderPtr first = factory.Create(uri, c.kind);
        EXPECT_EQ(bool(first), c.made);
        if (first)
        {
            EXPECT_FALSE(first->IsDownloading());
            EXPECT_NE(factory.Create(uri, c.kind), first);
        }
    }
}

} // namespace
} // namespace Net
} // namespace Tavrin
