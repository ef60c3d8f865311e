/*
 * Runs HttpFileDownloader against real servers on loopback: nginx for whole, throttled and failing
 * replies, a Python script that cuts, misplaces or misstates byte ranges, and Python's stock file
 * server. The servers and the 1 MiB source are set up once for the suite and shared, while each
 * test downloads into a folder of its own. Download() turns the asynchronous call into a blocking
 * one; the tests then judge the error, the content of the target, what else is left in the folder
 * and lines in the process log. That log spans the whole run, so counts taken before and after a
 * download are compared.
 */
#include "Net/Http/HttpFileDownloader.h"

#include "Net/Curl/ErrorCategoryCurl.h"
#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "Net/Http/HttpClient.h"
#include "Net/HttpTestPeers.h"
#include "Net/SharedIOThreads.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

using Tavrin::Net::HttpClient;
using Tavrin::Net::HttpFileDownloader;
using Tavrin::Net::HttpUri;
using namespace Tavrin::Testing;

namespace {

// Serves the files of its folder, announcing byte ranges. The first path segment
// says how each reply misbehaves, the second how many body bytes a reply may carry
// before the connection is cut (0: no cut):
//   /break/N/f     every reply (200 or 206) is cut after N bytes
//   /norange/N/f   as /break, without announcing ranges
//   /stall/N/f     the first reply is cut after N bytes, range replies carry nothing
//   /offset/N/f    range replies start at byte 0 whatever was asked
//   /ignore/N/f    range requests get the whole file with 200
//   /lie/0/f       announces 100 bytes more than the file holds, sends the file
class BreakingServer
{
public:
    // Returns only after the script's first line of output has been read. The folder goes to the
    // shell in single quotes, so its path must not contain one.
    explicit BreakingServer(const std::string& folder)
    {
        WriteTextFile(m_script.String() + "/server.py", Script());
        m_process.reset(new ChildProcess("exec " + PythonWithModules() + " -u '" + m_script.String() + "/server.py' '" +
                                             folder + "'",
                                         ChildProcess::PipeOutput));
        // The script binds port 0, lets the system pick a free port and prints it once the socket
        // listens, so this blocking read is also the wait for readiness. Text that is not a number
        // gives port 0.
        port = static_cast<std::uint16_t>(std::atoi(m_process->ReadLine().c_str()));
    }

    std::uint16_t port = 0;

private:
    static std::string Script()
    {
        // Each connection gets one request and one reply: the socket is closed when handle()
        // returns, and that is the cut the client sees. The announced length is set before the
        // body is shortened, so a first reply with 1048576 bytes and a limit of 300000 leaves
        // 748576 missing. Outside the ignore mode, a range that starts at or past the end gets
        // 416. The path must have exactly three segments, or unpacking the split fails.
        return R"PY(
import os, re, socket, socketserver, sys
root = sys.argv[1]

class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        s = self.request
        data = b''
        while b'\r\n\r\n' not in data:
            chunk = s.recv(65536)
            if not chunk:
                return
            data += chunk
        lines = data.split(b'\r\n\r\n')[0].split(b'\r\n')
        _, mode, limit, name = lines[0].split(b' ')[1].decode().split('/')
        limit = int(limit)
        start = None
        for line in lines[1:]:
            if line.lower().startswith(b'range:'):
                start = int(re.search(rb'bytes=(\d+)-', line).group(1))
        body = open(os.path.join(root, name), 'rb').read()
        size = len(body)
        ranges = b'' if mode == 'norange' else b'Accept-Ranges: bytes\r\n'
        if start is not None and mode != 'ignore':
            if start >= size:
                s.sendall(b'HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%d\r\nContent-Length: 0\r\n\r\n' % size)
                return
            first = 0 if mode == 'offset' else start
            part = body[first:]
            s.sendall(b'HTTP/1.1 206 Partial Content\r\n' + ranges + b'Content-Type: application/octet-stream\r\n'
                      b'Content-Range: bytes %d-%d/%d\r\nContent-Length: %d\r\n\r\n' % (first, size - 1, size, len(part)))
            if mode == 'stall':
                return
            body = part
        else:
            length = size + 100 if mode == 'lie' else size
            s.sendall(b'HTTP/1.1 200 OK\r\n' + ranges + b'Content-Type: application/octet-stream\r\n'
                      b'Content-Length: %d\r\n\r\n' % length)
        if limit and mode != 'ignore' or (mode == 'ignore' and start is None and limit):
            body = body[:limit]
        s.sendall(body)

class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

server = Server(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";
    }

    // Members are destroyed in reverse order, so the process object goes before the folder that
    // holds its script.
    TemporaryDirectory m_script;
    std::unique_ptr<ChildProcess> m_process;
};

// What the completion handler was given. A default Result carries no error and so looks like a
// success.
struct Result
{
    boost::system::error_code error;
    std::string contentType;
};


std::string Sha256(const std::string& path)
{
    // The tool prints 64 hex digits and then the path, and only the digits are kept so that equal
    // files at different paths compare equal. Shorter output, as when the file cannot be read,
    // gives an empty string.
    ChildProcess sum(OutsideProgram("sha256sum") + " '" + path + "' 2>/dev/null", ChildProcess::PipeOutput);
    const std::string output = sum.ReadAll();
    sum.Wait();
    return output.size() >= 64 ? output.substr(0, 64) : std::string();
}

class HttpFileDownloaderPeerTest : public ::testing::Test
{
protected:
    // Order matters: the certificates are written into s_folder before nginx is configured with
    // their paths, and s_source must be filled before it is stored for either server. Both servers
    // hold the same file.bin, so one digest serves for both; small.bin is its first 100000 bytes.
    static void SetUpTestSuite()
    {
        ProcessLogCapture::Instance();
        s_folder = new TemporaryDirectory;
        s_files = new TemporaryDirectory;
        s_certificates = new TestCertificates(s_folder->String());
        s_nginx = new NginxPeer(*s_certificates);
        s_source = SeededBytes(1 << 20, 11);
        s_nginx->AddFile("file.bin", s_source);
        s_nginx->AddFile("small.bin", s_source.substr(0, 100000));
        WriteTextFile(s_files->String() + "/file.bin", s_source);
        s_breaking = new BreakingServer(s_files->String());
    }

    // Takes things down in the reverse order of their creation, so each server goes before the
    // certificates or files it uses.
    static void TearDownTestSuite()
    {
        delete s_breaking;
        delete s_nginx;
        delete s_certificates;
        delete s_files;
        delete s_folder;
    }

    // Starts one download, waits for its completion and returns what the handler got. Each call
    // uses a new client and downloader; rangeResume is passed on to the downloader.
    Result Download(const HttpUri& uri, const std::string& target, bool rangeResume = true)
    {
        std::promise<Result> promise;
        std::future<Result> future = promise.get_future();
        std::atomic<int> calls(0);
        {
            // The only reference held here ends with this block, before the wait below, so the
            // download has to finish without its caller keeping the downloader.
            const boost::shared_ptr<HttpFileDownloader> downloader =
                HttpFileDownloader::Create(HttpClient::Create(), boost::make_shared<HttpUri>(uri), rangeResume);
            EXPECT_FALSE(downloader->IsDownloading());
            downloader->AsyncDownload(target, [&promise, &calls](const boost::system::error_code& error,
                                                                 const std::string& contentType) {
                // A promise takes one value and throws on a second, so only the first call sets
                // it; further calls just raise the counter that is checked after the wait.
                if (++calls == 1)
                    promise.set_value(Result{error, contentType});
            });
            EXPECT_TRUE(downloader->IsDownloading());
        }
        if (future.wait_for(std::chrono::seconds(90)) != std::future_status::ready)
        {
            // The default Result below reads as success, so the failure recorded here is what
            // makes a timeout count against the test.
            ADD_FAILURE() << "no completion";
            return Result();
        }
        const Result result = future.get();
        EXPECT_EQ(calls, 1);
        return result;
    }

    HttpUri Breaking(const std::string& mode, std::size_t limit)
    {
        // Builds the path the script splits: mode "break" with limit 300000 becomes
        // /break/300000/file.bin.
        return HttpUri("127.0.0.1", "/" + mode + "/" + std::to_string(limit) + "/file.bin", "", "", s_breaking->port,
                       false);
    }

    // The files below the folder besides the target (temporary files, parts).
    std::vector<std::string> Leftovers(const std::string& target)
    {
        // Looks at the top level only, and since m_folder is new for each test, a name found here
        // was left by the test's own downloads.
        std::vector<std::string> names;
        for (boost::filesystem::directory_iterator it(m_folder.Path()), end; it != end; ++it)
            if (it->path().string() != target)
                names.push_back(it->path().filename().string());
        return names;
    }

    // Counts lines that contain the text, not occurrences, over all that the process has captured,
    // earlier tests included.
    std::size_t LogCount(const std::string& text)
    {
        const std::vector<std::string> lines = ProcessLogCapture::Instance().Lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&text](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }

    static TemporaryDirectory* s_folder;
    static TemporaryDirectory* s_files;
    static TestCertificates* s_certificates;
    static NginxPeer* s_nginx;
    static BreakingServer* s_breaking;
    static std::string s_source;
    // Not static, unlike the servers: GoogleTest builds a new fixture object for each test, and
    // with it a new target folder.
    TemporaryDirectory m_folder;
};

TemporaryDirectory* HttpFileDownloaderPeerTest::s_folder = nullptr;
TemporaryDirectory* HttpFileDownloaderPeerTest::s_files = nullptr;
TestCertificates* HttpFileDownloaderPeerTest::s_certificates = nullptr;
NginxPeer* HttpFileDownloaderPeerTest::s_nginx = nullptr;
BreakingServer* HttpFileDownloaderPeerTest::s_breaking = nullptr;
std::string HttpFileDownloaderPeerTest::s_source;

TEST_F(HttpFileDownloaderPeerTest, WholeFileFromNginxAndThroughItsThrottledLocation)
{
    const std::string sourceSha = Sha256(s_files->String() + "/file.bin");
    const std::string target = m_folder.String() + "/file.bin";
    const Result whole = Download(HttpUri("127.0.0.1", "/files/file.bin", "", "", s_nginx->httpPort, false), target);
    EXPECT_FALSE(whole.error) << whole.error.message();
    EXPECT_EQ(whole.contentType, "application/octet-stream");
    EXPECT_EQ(Sha256(target), sourceSha);
    EXPECT_TRUE(Leftovers(target).empty());

    const std::string slow = m_folder.String() + "/slow.bin";
    // At nginx's 64k limit the 100000 bytes take more than a second, so the body arrives in pieces
    // over time, yet no retry is needed.
    const Result throttled = Download(HttpUri("127.0.0.1", "/slow/small.bin", "", "", s_nginx->httpPort, false), slow);
    EXPECT_FALSE(throttled.error) << throttled.error.message();
    EXPECT_TRUE(ReadTextFile(slow) == s_source.substr(0, 100000));
}

TEST_F(HttpFileDownloaderPeerTest, BrokenTransfersResumeWithRangesToTheSameDigest)
{
    const std::string target = m_folder.String() + "/resumed.bin";
    const std::size_t before = LogCount("Range requesting the rest of the file in ");
    const Result result = Download(Breaking("break", 300000), target);
    EXPECT_FALSE(result.error) << result.error.message();
    EXPECT_EQ(Sha256(target), Sha256(s_files->String() + "/file.bin"));
    EXPECT_TRUE(Leftovers(target).empty());
    // 1 MiB in cuts of 300000: the first reply, then three range replies.
    EXPECT_EQ(LogCount("Range requesting the rest of the file in ") - before, 3u);
    // Three pieces of 300000 bytes make 900000; the last range reply then brings the remaining
    // 148576, which is below the limit and so is not cut.
    EXPECT_GE(LogCount("Current size of file downloaded is 900000 bytes"), 1u);
}

TEST_F(HttpFileDownloaderPeerTest, WithoutRangesTheWholeFileIsTriedThreeTimes)
{
    const std::string target = m_folder.String() + "/never.bin";
    // This has to match the logged line letter for letter, spelling included.
    const std::size_t before = LogCount("Execeeded number of regular retries (2); giving up");
    const Result result = Download(Breaking("norange", 300000), target);
    // 18 is libcurl's code for a transfer that ended short of its announced length. Without
    // announced ranges each try starts from byte 0 and is cut at 300000 again, so the first try
    // and two retries all fail alike.
    EXPECT_EQ(result.error, Tavrin::Net::Curl::ErrorCategoryCurl::MakeErrorCode(18));
    EXPECT_EQ(result.contentType, "");
    EXPECT_EQ(LogCount("Execeeded number of regular retries (2); giving up") - before, 1u);
    EXPECT_FALSE(boost::filesystem::exists(target));
    EXPECT_TRUE(Leftovers(target).empty());

    // This server does announce ranges, but with rangeResume off the downloader must not use them,
    // so the result is the same error as without them.
    const Result noResume = Download(Breaking("break", 300000), target, false);
    EXPECT_EQ(noResume.error, Tavrin::Net::Curl::ErrorCategoryCurl::MakeErrorCode(18));
}

TEST_F(HttpFileDownloaderPeerTest, RangeAttemptsThatDeliverNothingAreRetriedTwice)
{
    const std::string target = m_folder.String() + "/stalled.bin";
    const std::size_t before = LogCount("Exceeded number of range retries (2); giving up");
    // The first reply brings 300000 bytes. Each range reply after it has a correct 206 header and
    // no body, so the file never grows and the range retries run out.
    const Result result = Download(Breaking("stall", 300000), target);
    EXPECT_TRUE(result.error);
    EXPECT_EQ(LogCount("Exceeded number of range retries (2); giving up") - before, 1u);
    EXPECT_TRUE(Leftovers(target).empty());
}

TEST_F(HttpFileDownloaderPeerTest, PartialContentFromTheWrongOffsetIsRefused)
{
    const std::string target = m_folder.String() + "/offset.bin";
    const Result result = Download(Breaking("offset", 300000), target);
    // The request asks for bytes from 300000 on, but the reply's Content-Range starts at 0.
    // Appending it would put the start of the file behind its first 300000 bytes, so the download
    // must fail and leave no target.
    EXPECT_EQ(result.error, boost::system::errc::protocol_error);
    EXPECT_FALSE(boost::filesystem::exists(target));
    EXPECT_TRUE(Leftovers(target).empty());
}

TEST_F(HttpFileDownloaderPeerTest, WholeFileAnswerToARangeRequestBecomesTheDownload)
{
    // A server that announces ranges but answers a range request with the whole file:
    // the part file then holds the whole resource, the temporary file only its start.
    const std::string target = m_folder.String() + "/ignored.bin";
    // The first reply is cut at 300000 and the range request gets all 1048576 bytes with 200.
    // Appending those would give 1348576 bytes; the digest shows that they replaced the first
    // piece instead.
    const Result result = Download(Breaking("ignore", 300000), target);
    EXPECT_FALSE(result.error) << result.error.message();
    EXPECT_EQ(Sha256(target), Sha256(s_files->String() + "/file.bin"));
    EXPECT_TRUE(Leftovers(target).empty());
}

TEST_F(HttpFileDownloaderPeerTest, ServerThatIgnoresRangesServesTheWholeFile)
{
    // Nothing is cut here, so this covers the plain case of a complete reply from a server without
    // range support.
    PythonHttpServer server(s_files->String());
    const std::string target = m_folder.String() + "/plain.bin";
    const Result result = Download(HttpUri("127.0.0.1", "/file.bin", "", "", server.port, false), target);
    EXPECT_FALSE(result.error) << result.error.message();
    EXPECT_EQ(Sha256(target), Sha256(s_files->String() + "/file.bin"));
}

TEST_F(HttpFileDownloaderPeerTest, RangeBeyondTheEndEndsWith416)
{
    const std::string target = m_folder.String() + "/lie.bin";
    // The limit 0 means no cut: 1048576 bytes arrive where 1048676 were announced. The rest is
    // then requested from byte 1048576, which is the file's size, so the script answers 416 and
    // that status becomes the result.
    const Result result = Download(Breaking("lie", 0), target);
    EXPECT_EQ(result.error, Tavrin::Net::ErrorCategoryHttpStatus::MakeErrorCode(416));
    EXPECT_TRUE(Leftovers(target).empty());
}

TEST_F(HttpFileDownloaderPeerTest, FailedDownloadLeavesTheExistingTargetAlone)
{
    // Four kinds of failure hit the same target in turn: an error status, a missing file, a
    // transfer that breaks off after 300000 bytes and a refused connection. The old text must
    // outlive them all, so a partial body may never be written to the target itself.
    const std::string target = m_folder.String() + "/kept.bin";
    WriteTextFile(target, "the previous version");
    const Result unavailable = Download(HttpUri("127.0.0.1", "/flaky/file.bin", "", "", s_nginx->httpPort, false), target);
    EXPECT_EQ(unavailable.error, Tavrin::Net::ErrorCategoryHttpStatus::MakeErrorCode(503));
    const Result missing = Download(HttpUri("127.0.0.1", "/files/none.bin", "", "", s_nginx->httpPort, false), target);
    EXPECT_EQ(missing.error, Tavrin::Net::ErrorCategoryHttpStatus::MakeErrorCode(404));
    const Result stalled = Download(Breaking("stall", 300000), target);
    EXPECT_TRUE(stalled.error);
    // FreeLoopbackPort() closes its socket before returning, so nothing listens on that port and
    // libcurl reports 7, a failed connect.
    const Result refused = Download(HttpUri("127.0.0.1", "/x", "", "", FreeLoopbackPort(), false), target);
    EXPECT_EQ(refused.error, Tavrin::Net::Curl::ErrorCategoryCurl::MakeErrorCode(7));
    EXPECT_EQ(ReadTextFile(target), "the previous version");
    EXPECT_TRUE(Leftovers(target).empty());
}

// Named after the fault: every line of a download carried the whole URI, so a signed
// URL's signature landed in the log files.
TEST_F(HttpFileDownloaderPeerTest, QueryStringsStayOutOfTheLog)
{
    const std::string secret = "Wq3sig";
    const std::string target = m_folder.String() + "/signed.bin";
    const HttpUri signedUri("127.0.0.1", "/files/small.bin", "signature=" + secret, "", s_nginx->httpPort, false);
    // The path is followed directly by " filePath:", so a logged query would break the match. The
    // growing count proves that the download was logged at all; without it the check for the
    // secret could pass on an empty log.
    const std::size_t before = LogCount("[HttpFileDownloader] uri:http://127.0.0.1:" +
                                        std::to_string(s_nginx->httpPort) + "/files/small.bin filePath:" + target);
    const Result result = Download(signedUri, target);
    EXPECT_FALSE(result.error) << result.error.message();
    EXPECT_GT(LogCount("[HttpFileDownloader] uri:http://127.0.0.1:" + std::to_string(s_nginx->httpPort) +
                       "/files/small.bin filePath:" + target),
              before);
    // No difference is needed here: no other test uses this string, so its count over the whole
    // log must be zero.
    EXPECT_EQ(LogCount(secret), 0u);
}

} // namespace
