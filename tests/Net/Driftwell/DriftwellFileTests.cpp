// The public file object over an assembly that writes down what reaches it, on a
// service the test runs itself: which calls are passed on, in what order, what a
// released file still lets run, and how a file whose assembly could not be built
// answers.
#include "Net/Driftwell/DriftwellFile.h"

#include "IO/ActorQueueProxy.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "SteppedStreamChannel.h"
#include "Utility/Exceptions/BaseException.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

typedef std::vector<std::string> Journal;

// Writes every call into the journal; keeps the proxy so that a test can post as a
// part of the assembly would.
class JournalAssembly : public Net::Driftwell::IDriftwellFile
{
public:
    JournalAssembly(Journal& journal, const boost::shared_ptr<IO::ActorQueueProxy>& proxy)
        : proxy(proxy), m_journal(journal)
    {
    }
    ~JournalAssembly() override { m_journal.push_back("destroyed"); }

    const boost::shared_ptr<IO::ActorQueueProxy> proxy;

private:
    bool IsStartedImpl() const override { return false; }
    void StartDownloadingImpl(const boost::function<void()>& finished) override
    {
        m_journal.push_back("start");
        finished();
    }
    bool IsStoppedImpl() const override { return false; }
    void StopDownloadingImpl() override { m_journal.push_back("stop"); }
    void AddPeerImpl(const std::string& peer, const boost::shared_ptr<IO::Channels::IManagedStreamChannel>&) override
    {
        m_journal.push_back("peer " + peer);
    }
    void DownloadFileImpl(const boost::filesystem::path& destination, const RequestHandler& handler) override
    {
        m_journal.push_back("download " + destination.string());
        handler(boost::system::error_code(), "text/plain");
    }

    Journal& m_journal;
};

struct FileFixture
{
    FileFixture()
        : file(Net::Driftwell::DriftwellFile::Create(
              service, "file.bin", [this](const boost::shared_ptr<IO::ActorQueueProxy>& proxy) {
                  assembly = boost::make_shared<JournalAssembly>(journal, proxy);
                  return Net::Driftwell::IDriftwellFilePtr(assembly);
              }))
    {
    }

    void RunAll()
    {
        service.restart();
        while (service.poll() != 0)
            service.restart();
    }

    // Before the service: what it still destroys at its end writes here.
    Journal journal;
    boost::asio::io_service service;
    boost::shared_ptr<JournalAssembly> assembly;
    boost::shared_ptr<Net::Driftwell::DriftwellFile> file;
};

TEST(DriftwellFile, CallsReachTheAssemblyInTheirOrderAndStartAndStopOnlyOnce)
{
    FileFixture f;
    int finished = 0;
    f.file->StartDownloading([&] { ++finished; });
    // The flag tells what was accepted, before the queued work has run.
    EXPECT_TRUE(f.file->IsStarted());
    EXPECT_FALSE(f.file->IsStopped());
    f.file->StartDownloading([&] { finished += 100; });
    f.file->AddPeer("a", boost::shared_ptr<IO::Channels::IManagedStreamChannel>());
    f.file->DownloadFile("/to/copy", [](const boost::system::error_code&, const std::string&) {});
    f.file->StopDownloading();
    EXPECT_TRUE(f.file->IsStopped());
    f.file->StopDownloading();
    EXPECT_TRUE(f.journal.empty()) << "nothing runs inline";
    f.RunAll();
    EXPECT_EQ(f.journal, (Journal{"start", "peer a", "download /to/copy", "stop"}));
    EXPECT_EQ(finished, 1);
}

// A stop before any start is queued and runs; the start after it still goes through.
TEST(DriftwellFile, AStopBeforeAStartLetsTheStartThrough)
{
    FileFixture f;
    f.file->StopDownloading();
    f.file->StartDownloading([] {});
    f.RunAll();
    EXPECT_EQ(f.journal, (Journal{"stop", "start"}));
}

// The file released right after its stop: the stop still runs against a live
// assembly, which then goes on the queue; what its parts post afterwards is dropped.
TEST(DriftwellFile, AReleasedFileRunsItsQueuedStopAndThenDropsThePartsWork)
{
    FileFixture f;
    f.RunAll();
    const boost::shared_ptr<IO::ActorQueueProxy> proxy = f.assembly->proxy;
    f.assembly.reset();
    f.file->StopDownloading();
    f.file.reset();
    EXPECT_TRUE(f.journal.empty());
    f.RunAll();
    EXPECT_EQ(f.journal, (Journal{"stop", "destroyed"}));
    bool ran = false;
    proxy->Post([&] { ran = true; });
    f.RunAll();
    EXPECT_FALSE(ran);
}

void ThrowWithCode(const boost::system::error_code& code)
{
    Utility::FormatException exception(TAVRIN_SOURCE_LOCATION);
    exception << Core::TagErrorCode(code);
    throw exception;
}

// An assembly that cannot be built: requests get the code attached to the failure,
// else EIO (a zero code attached too: it would report a copy that was never made),
// streams given to the file are aborted and the finish callback is posted.
TEST(DriftwellFile, RegressionAFileThatCannotBeBuiltAnswersWithItsFailureNeverWithSuccess)
{
    const boost::system::error_code noSpace = boost::system::errc::make_error_code(boost::system::errc::no_space_on_device);
    const struct
    {
        const char* name;
        boost::function<void()> fail;
        int expected;
    } cases[] = {
        {"attached code", [&] { ThrowWithCode(noSpace); }, ENOSPC},
        {"no code", [] { throw std::runtime_error("no"); }, EIO},
        {"zero code attached", [] { ThrowWithCode(boost::system::error_code()); }, EIO},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        boost::asio::io_service service;
        const auto file = Net::Driftwell::DriftwellFile::Create(
            service, "file.bin", [&](const boost::shared_ptr<IO::ActorQueueProxy>&) -> Net::Driftwell::IDriftwellFilePtr {
                c.fail();
                return Net::Driftwell::IDriftwellFilePtr();
            });
        int finished = 0;
        std::vector<int> answers;
        file->StartDownloading([&] { ++finished; });
        const auto stream = boost::make_shared<SteppedStreamChannel>(service, std::string(), 1, 1);
        // Held here, so that only the file's own abort counts.
        const auto managed = boost::make_shared<IO::Channels::ManagedStreamChannel>(stream);
        file->AddPeer("a", managed);
        for (int i = 0; i < 2; ++i)
            file->DownloadFile("/to/copy", [&](const boost::system::error_code& error, const std::string& type) {
                answers.push_back(error.value());
                EXPECT_EQ(type, "");
            });
        file->StopDownloading();
        service.restart();
        while (service.poll() != 0)
            service.restart();
        EXPECT_EQ(answers, (std::vector<int>{c.expected, c.expected}));
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(stream->aborts, 1);
    }
}

} // namespace
} // namespace Testing
} // namespace Tavrin
