#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/system/error_code.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// Keeps a file's requests until its download has ended, then copies the file to
// each requester's destination or hands it the download's error. Each requester's
// handler is called once, posted to the I/O service: a zero code and the media type,
// or the error and an empty text. Runs on the file's actor queue.
class IDriftwellDownloadRequestHandler : private boost::noncopyable
{
public:
    typedef boost::function<void(const boost::system::error_code&, const std::string&)> RequestHandler;

    virtual ~IDriftwellDownloadRequestHandler() = default;

    // The download ended with this result (zero: the file is whole); waiting requests
    // are served in order, and later ones at once with the result stored last.
    void Complete(const boost::system::error_code& result) { CompleteImpl(result); }
    void AddRequest(const boost::filesystem::path& destination, const RequestHandler& handler)
    {
        AddRequestImpl(destination, handler);
    }

private:
    virtual void CompleteImpl(const boost::system::error_code& result) = 0;
    virtual void AddRequestImpl(const boost::filesystem::path& destination, const RequestHandler& handler) = 0;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
