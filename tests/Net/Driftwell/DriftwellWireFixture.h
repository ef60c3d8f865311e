/*
 * Work posted to the queue waits until RunAll polls the service, and what that work raises on the
 * mediator is appended in order to EventLines, where a test reads it. One thread does both, so
 * nothing here takes a lock. The subscriptions of EventLines point back at the object itself, so
 * it has to stay in place for as long as events can be raised.
 */
#pragma once

// What the tests of the peer wire share: one file's actor queue on a service the test
// runs itself, its mediator with every event written down as a line of text, the
// log lines of the download category, and messages made from protobuf's text form.

#include "IO/ActorQueue.h"
#include "IO/ActorQueueProxy.h"
#include "Net/Driftwell/DriftwellEventMediator.h"
#include "Net/Driftwell/GeneratedFiles/Driftwell.pb.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Logging/Logger.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

namespace ProtoBuf = Net::Driftwell::ProtoBuf;

// Text that does not parse is reported as a failed expectation with the text shown, and the test
// goes on with whatever message came of it.
inline ProtoBuf::Message MessageFromText(const std::string& text)
{
    ProtoBuf::Message message;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
    return message;
}

// Piece 0 comes first: a bitmap of four pieces with 0 and 2 set reads "1010". An empty bitmap
// gives an empty string.
inline std::string BitmapText(const Net::Driftwell::PieceBitset& bitmap)
{
    std::string text;
    for (std::size_t i = 0; i < bitmap.size(); ++i)
        text += bitmap.test(i) ? '1' : '0';
    return text;
}

// Every event of the mediator as a line: "failed a", "have a 3", "want a 1 0 16", ...
class EventLines
{
public:
    // The callbacks capture this object, so a copy of it would receive no events of its own.
    explicit EventLines(Net::Driftwell::IDriftwellEventMediator& mediator)
    {
        typedef const std::string& Peer;
        mediator.SubscribePeerBytesDownloaded([this](std::uint64_t n) { Add("downloaded " + std::to_string(n)); });
        mediator.SubscribePeerBytesUploaded([this](std::uint64_t n) { Add("uploaded " + std::to_string(n)); });
        mediator.SubscribePeerAdded([this](Peer p) { Add("added " + p); });
        mediator.SubscribePeerRemoved([this](Peer p) { Add("removed " + p); });
        mediator.SubscribePeerChoked([this](Peer p) { Add("choked " + p); });
        mediator.SubscribePeerUnchoked([this](Peer p) { Add("unchoked " + p); });
        mediator.SubscribePeerInterested([this](Peer p) { Add("interested " + p); });
        mediator.SubscribePeerNotInterested([this](Peer p) { Add("not interested " + p); });
        mediator.SubscribePieceBitmapReceived(
            [this](Peer p, const Net::Driftwell::PieceBitset& b) { Add("bitmap " + p + " " + BitmapText(b)); });
        mediator.SubscribeHavePieceReceived([this](Peer p, std::size_t i) { Add("have " + p + " " + std::to_string(i)); });
        mediator.SubscribeWantBlockReceived([this](Peer p, std::size_t i, std::uint64_t o, std::uint64_t l) {
            Add("want " + p + " " + Block(i, o, l));
        });
        mediator.SubscribeCancelBlockReceived([this](Peer p, std::size_t i, std::uint64_t o, std::uint64_t l) {
            Add("cancel " + p + " " + Block(i, o, l));
        });
        // The data arrives as a pointer and a size, so its bytes are copied into the line while
        // the callback runs. They are written as they are, which suits blocks of readable text.
        mediator.SubscribeBlockReceived(
            [this](Peer p, std::size_t i, std::uint64_t o, std::uint64_t l, Utility::ConstBufferDescriptor d) {
                Add("block " + p + " " + Block(i, o, l) + " " +
                    std::string(reinterpret_cast<const char*>(d.data), d.size));
            });
        // The short form keeps the whole message on one line, as the other events are.
        mediator.SubscribeMessageReceived(
            [this](Peer p, const ProtoBuf::Message& m) { Add("message " + p + " {" + m.ShortDebugString() + "}"); });
        mediator.SubscribePeerFailed([this](Peer p) { Add("failed " + p); });
    }

    std::vector<std::string> Take()
    {
        // Swapping with an empty vector hands over the lines and clears the record, so each call
        // returns just the events since the last one. Lines and Count no longer see what was
        // taken.
        std::vector<std::string> taken;
        taken.swap(m_lines);
        return taken;
    }
    const std::vector<std::string>& Lines() const { return m_lines; }
    std::size_t Count(const std::string& line) const
    {
        // The whole line has to match: "have a 3" does not count "have a 31".
        return static_cast<std::size_t>(std::count(m_lines.begin(), m_lines.end(), line));
    }

private:
    // Shared by the want, cancel and block lines, so that their three numbers come in the same
    // order: 1, 0 and 16 give "1 0 16".
    static std::string Block(std::size_t i, std::uint64_t o, std::uint64_t l)
    {
        return std::to_string(i) + " " + std::to_string(o) + " " + std::to_string(l);
    }
    void Add(const std::string& line) { m_lines.push_back(line); }

    std::vector<std::string> m_lines;
};

// There is one capture for the process, so a test that counts lines has to allow for those already
// there. The category is enabled here, so call this before the actions whose lines are wanted.
inline ProcessLogCapture& DriftwellLogLines()
{
    ProcessLogCapture& capture = ProcessLogCapture::Instance();
    Utility::Logger::Instance()->EnableNamespace("Tavrin.Net.Driftwell");
    return capture;
}

// One file's queue and mediator; the test runs the service on its own thread.
struct WireFixture
{
    // The proxy has only a weak pointer to the queue, so the queue member is what keeps it alive.
    // The events subscribe here, before the members of a derived fixture exist, and so miss
    // nothing.
    WireFixture()
        : queue(boost::make_shared<IO::ActorQueue>(service))
        , proxy(IO::IActorQueueWeakPtr(queue))
        , events(mediator)
    {
    }

    // Runs every work item that is or becomes ready.
    void RunAll()
    {
        // A service that has run out of work is stopped, and polling it then would return 0 at
        // once, so it is restarted before each poll. The loop ends with a poll that ran nothing.
        // Timers that are not yet due are not waited for.
        service.restart();
        while (service.poll() != 0)
            service.restart();
    }

    // Declared first, so that it is destroyed after the queue built on it.
    boost::asio::io_service service;
    const boost::shared_ptr<IO::ActorQueue> queue;
    const IO::ActorQueueProxy proxy;
    Net::Driftwell::DriftwellEventMediator mediator;
    // Declared after the mediator, because its constructor subscribes to it.
    EventLines events;
};

} // namespace Testing
} // namespace Tavrin
