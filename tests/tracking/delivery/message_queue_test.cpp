// The message queue against a real HTTPS message server on loopback: URLs, encrypted bodies,
// order, one request at a time, failures that keep records, and the log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/device.h"

#include "support/temp_dir.h"
#include "tracking/data/user.h"
#include "tracking/delivery/message_queue_manager.h"
#include "tracking/delivery_fixture.h"

using namespace driftace;
using tracking_test::DeliveryWorld;
using Encoding = MessageData::EncodingType;

namespace {

// An empty component whose only use is to own the sending tasks; destroying its game object ends
// them.
struct Host : engine::ComponentOf<Host> {};

// One call of the queue's callback, stored so that tests can check the order, status and text of
// the reports.
struct Outcome {
    driftace::Uuid uid;
    MessageQueueManager::Status status;
    std::string data;
};

// Gives each test a running server, an API key, a host component in a scene and a queue on the
// analytics topic whose callback fills outcomes. User keeps its state outside the fixture, so it
// is reset both before and after each test.
class MessageQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world.server().ok());
        User::ResetForTests();
        User::setApiKey(tracking_test::kApiKey, tracking_test::kSecret);
        // The builder runs before BuildScene returns and sets host, which has to happen before
        // *host is handed to Create below.
        world.engine().BuildScene([this](engine::Scene& s) { host = &s.Create("Tools").AddComponent<Host>(); });
        world.engine().RunFrame(1.0f / 60);
        queue = MessageQueueManager::Create(
            *host, MessageData::TopicAnalytics,
            [this](const driftace::Uuid& uid, MessageQueueManager::Status st, const std::string& d) {
                outcomes.push_back({uid, st, d});
            });
    }
    void TearDown() override { User::ResetForTests(); }

    // Declared first and so destroyed last: the queue goes before the engine that owns its host
    // component.
    DeliveryWorld world;
    Host* host = nullptr;
    std::shared_ptr<MessageQueueManager> queue;
    std::vector<Outcome> outcomes;
};

TEST_F(MessageQueueTest, RequestUrlsCarryTopicPlusEncodingAndTheKey) {
    const std::string endpoint = world.server().baseUrl() + "/msg.q";
    EXPECT_EQ(MessageData::MessageEndpoint(), endpoint);
    struct Case {
        int topic;
        Encoding encoding;
        std::string code;
    };
    // The code is the topic plus a number for the encoding: 5000 with EncryptedBytes gives 5004.
    // That number is not the enumerator's value, since RawString adds 5 while the value 5 itself
    // is out of range. Out-of-range encodings give the code "0", without the topic.
    const Case cases[] = {
        {MessageData::TopicAnalytics, Encoding::EncryptedBytes, "5004"},
        {MessageData::TopicDelivery, Encoding::EncryptedBytes, "6004"},
        {MessageData::TopicScore, Encoding::RawString, "3005"},
        {MessageData::TopicInstall, Encoding::JsonFields, "1001"},
        {MessageData::TopicSession, Encoding::JsonWrappedEncryptedString, "2002"},
        {MessageData::TopicUpdate, Encoding::EncryptedString, "4003"},
        {MessageData::TopicAnalytics, static_cast<Encoding>(5), "0"},
        {MessageData::TopicAnalytics, static_cast<Encoding>(-1), "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageData::getEncodingString(c.topic, c.encoding), endpoint + "?t=" + c.code + "&a=devkey0001");
    // The key goes in as it is.
    User::setApiKey("a&b=c", "url-test-secret");
    // The "&" and "=" of the key are not percent-encoded, so the query reads as if it had a
    // further parameter b.
    EXPECT_EQ(MessageData::getEncodingString(5000, Encoding::EncryptedBytes), endpoint + "?t=5004&a=a&b=c");
    // A trailing slash of the configured base is not doubled.
    tracking_test::CurrentSettings slash(tracking_test::MakeTrackingSettings("https://msg.example:7444/"));
    EXPECT_EQ(MessageData::MessageEndpoint(), "https://msg.example:7444/msg.q");
}

TEST_F(MessageQueueTest, ProcessingAnEmptyQueueDoesNothing) {
    testing_support::LogCapture log;
    queue->ProcessQueue();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(world.client().pending(), 0u);
    // No task is started either, so an empty queue costs no later frame any work.
    EXPECT_EQ(world.engine().tasks().size(), 0u);
}

TEST_F(MessageQueueTest, ThreeRecordsGoEncryptedInOrderOneAtATime) {
    const std::vector<std::string> texts = {"t=id,iu=a,pn=p", "t=sd,iu=a,su=b", "t=ud,iu=a,avn=1%2C6"};
    // Taken before the records are added, as the lower bound for their timestamps.
    const double before = engine::Device::unixTime();
    for (const auto& t : texts) queue->AddDataToQueue(t);
    ASSERT_EQ(queue->held().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(queue->held()[i].o, texts[i]);
        EXPECT_EQ(queue->held()[i].status, MessageQueueManager::Status::Pending);
        EXPECT_GE(queue->held()[i].timestamp, before);
    }
    // Copied now because delivered records leave held(), and the outcomes are compared with these
    // uids at the end.
    const std::vector<driftace::Uuid> uids = {queue->held()[0].uid, queue->held()[1].uid, queue->held()[2].uid};

    testing_support::LogCapture log;
    queue->ProcessQueue();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"ProcessQueue cnt:3 p:True", "ProcessScores:false"}));
    EXPECT_EQ(world.client().pending(), 1u);  // the first request left at once

    size_t most_in_flight = 0;
    // An empty queue alone does not show that the sending task has ended, so both are awaited. The
    // second function samples the number of requests in flight during the run, and its maximum
    // must stay at one.
    ASSERT_TRUE(world.RunUntil([&] { return queue->held().empty() && world.engine().tasks().size() == 0; },
                               [&] { most_in_flight = std::max(most_in_flight, world.client().pending()); }));
    EXPECT_EQ(most_in_flight, 1u);

    const auto requests = world.server().requests();
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].target, "/msg.q?t=5004&a=devkey0001");
        // The body is made of whole 16-byte cipher blocks; the next check decrypts it to the exact
        // text that was queued.
        EXPECT_EQ(requests[i].body.size() % 16, 0u);
        EXPECT_EQ(tracking_test::DecryptRecord(requests[i].body), texts[i]);
    }
    ASSERT_EQ(outcomes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outcomes[i].uid, uids[i]);
        EXPECT_EQ(outcomes[i].status, MessageQueueManager::Status::Delivered);
        // The callback receives the plain text, not the encrypted body that was posted.
        EXPECT_EQ(outcomes[i].data, texts[i]);
    }
}

TEST_F(MessageQueueTest, ARefusedRecordStaysQueuedAndTheNextIsTried) {
    int seen = 0;
    world.server().SetResponder([&seen](const testing_support::HttpsTestServer::Request&) {
        testing_support::HttpsTestServer::Response r;
        // Only the second request is refused. The other replies keep the default body "1", which
        // delivery needs besides the 200.
        r.status = ++seen == 2 ? 500 : 200;  // the server's thread only touches `seen`
        return r;
    });
    queue->AddDataToQueue("t=sd,one");
    queue->AddDataToQueue("t=sd,two");
    queue->AddDataToQueue("t=sd,three");
    // Kept to identify the record once its neighbours have been delivered and the indexes have
    // shifted.
    const driftace::Uuid second = queue->held()[1].uid;
    testing_support::LogCapture log;
    queue->ProcessQueue();
    ASSERT_TRUE(world.RunUntilIdle());
    EXPECT_EQ(world.server().requestCount(), 3u);
    // The refusal does not stop the pass: the third record is still posted and delivered, which
    // leaves just the second one.
    ASSERT_EQ(queue->held().size(), 1u);
    EXPECT_EQ(queue->held()[0].uid, second);
    EXPECT_EQ(queue->held()[0].o, "t=sd,two");
    // Failed is only what the callback is told; the record itself is Pending again, so a later
    // ProcessQueue can send it.
    EXPECT_EQ(queue->held()[0].status, MessageQueueManager::Status::Pending);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[1].status, MessageQueueManager::Status::Failed);
    // Pins the number behind Failed, so reordering the enumerators breaks this test.
    EXPECT_EQ(static_cast<int>(outcomes[1].status), 2);
    EXPECT_TRUE(log.Contains("There was an error posting data: HTTP/1.1 500 Internal Server Error"));
}

// Only a 2xx reply whose body is the server's "1" delivers: a redirect, an empty 204 of a proxy or
// a captive portal's page leaves the record queued and kept.
TEST_F(MessageQueueTest, OnlyA2xxReplyWithTheServersAcknowledgementDelivers) {
    struct Case {
        int status;
        std::string body;
        bool delivered;
    };
    // The status and the body must both fit. A line break after the "1" is accepted, but "10" is
    // not, so comparing just the first character would be wrong. A 301 fails even with the right
    // body.
    const Case cases[] = {{200, "1", true}, {201, "1\r\n", true}, {302, "", false},       {301, "1", false},
                          {204, "", false}, {200, "", false},     {200, "<html>", false}, {200, "10", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " '" + c.body + "'");
        outcomes.clear();
        world.server().RespondWith(c.status, c.body);
        // A new queue for each case: a record that failed in an earlier case stays queued and
        // would be sent again, giving more than one outcome.
        auto fresh = MessageQueueManager::Create(
            *host, MessageData::TopicAnalytics,
            [this](const driftace::Uuid& uid, MessageQueueManager::Status st, const std::string& d) {
                outcomes.push_back({uid, st, d});
            });
        fresh->AddDataToQueue("t=sd,x");
        testing_support::LogCapture log;
        fresh->ProcessQueue();
        ASSERT_TRUE(world.RunUntilIdle());
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].status,
                  c.delivered ? MessageQueueManager::Status::Delivered : MessageQueueManager::Status::Failed);
        EXPECT_EQ(fresh->held().size(), c.delivered ? 0u : 1u);
        const bool error_logged = std::any_of(log.lines().begin(), log.lines().end(), [](const std::string& l) {
            return l.starts_with("There was an error posting data: ");
        });
        // A 200 with the wrong body is logged as a posting error too, not just a bad status.
        EXPECT_EQ(error_logged, !c.delivered);
    }
}

TEST_F(MessageQueueTest, ProcessingTwiceWhileSendingSendsTheUndeliveredAgain) {
    queue->AddDataToQueue("t=sd,a");
    queue->AddDataToQueue("t=sd,b");
    queue->ProcessQueue();
    // The second call comes before any reply, so both records are still undelivered and each call
    // starts its own pass over them: two passes of two records make four requests.
    queue->ProcessQueue();
    ASSERT_TRUE(world.RunUntilIdle());
    const auto requests = world.server().requests();
    ASSERT_EQ(requests.size(), 4u);
    // The two passes may interleave, so the bodies are compared without regard to their order,
    // duplicates included.
    std::multiset<std::string> bodies;
    for (const auto& r : requests) bodies.insert(tracking_test::DecryptRecord(r.body));
    EXPECT_EQ(bodies, (std::multiset<std::string>{"t=sd,a", "t=sd,a", "t=sd,b", "t=sd,b"}));
    EXPECT_TRUE(queue->held().empty());
}

TEST_F(MessageQueueTest, RawStringAndUnsupportedEncodings) {
    queue->AddDataToQueue("t=r,n=Bob");
    testing_support::LogCapture log;
    // Send is started directly because it lets the test choose the encoding. The log line is
    // checked without running a frame, so the task has to reach its encoding check within
    // StartTask.
    host->StartTask(queue->Send(queue->held(), Encoding::JsonFields));
    EXPECT_TRUE(log.Contains("Unsupported Encoding"));
    EXPECT_EQ(world.client().pending(), 0u);

    // The unsupported attempt left the record in the queue, so the same one is sent here, this
    // time as unencrypted text.
    host->StartTask(queue->Send(queue->held(), Encoding::RawString));
    ASSERT_TRUE(world.RunUntilIdle());
    ASSERT_EQ(world.server().requestCount(), 1u);
    EXPECT_EQ(world.server().requests()[0].target, "/msg.q?t=5005&a=devkey0001");
    EXPECT_EQ(world.server().requests()[0].body, "t=r,n=Bob");
    EXPECT_TRUE(queue->held().empty());
}

TEST_F(MessageQueueTest, TheSendingTaskEndsWithItsHostAndKeepsTheRest) {
    queue->AddDataToQueue("t=sd,a");
    queue->AddDataToQueue("t=sd,b");
    queue->ProcessQueue();
    // Stops at the moment the first record is delivered and the second is still held; the pass is
    // unfinished when its host is destroyed.
    ASSERT_TRUE(world.RunUntil([&] { return queue->held().size() == 1; }));
    world.engine().scene().Destroy(host->gameObject());
    ASSERT_TRUE(world.RunUntilIdle());
    // The second record was never posted. The queue outlives the host because the fixture shares
    // its ownership, so the record can still be read from it.
    EXPECT_EQ(world.server().requestCount(), 1u);
    ASSERT_EQ(queue->held().size(), 1u);
    EXPECT_EQ(queue->held()[0].o, "t=sd,b");
}

TEST(MessageQueueUntrusted, AServerWithAnUntrustedCertificateGetsNothing) {
    // The client does not trust the server's authority, so the TLS handshake fails before any HTTP
    // request is sent and the server has nothing to record.
    DeliveryWorld world({}, /*trust_server=*/false);
    ASSERT_TRUE(world.server().ok());
    User::ResetForTests();
    User::setApiKey(tracking_test::kApiKey, tracking_test::kSecret);
    Host* host = nullptr;
    world.engine().BuildScene([&](engine::Scene& s) { host = &s.Create("Tools").AddComponent<Host>(); });
    // Without a callback, a failed send adds no "DataCallback" line.
    auto queue = MessageQueueManager::Create(*host, MessageData::TopicAnalytics);
    queue->AddDataToQueue("t=sd,a");
    testing_support::LogCapture log;
    queue->ProcessQueue();
    ASSERT_TRUE(world.RunUntilIdle());
    EXPECT_EQ(world.server().requestCount(), 0u);
    EXPECT_EQ(queue->held().size(), 1u);
    // The first two lines are the ones ProcessQueue writes at its start; the third reports the
    // failed post.
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_TRUE(log.lines()[2].starts_with("There was an error posting data: ")) << log.lines()[2];
    // This test has no fixture to reset User, so it must do so itself or the key would stay set
    // for later tests.
    User::ResetForTests();
}

TEST(MessageQueueCallback, LogsDeliveredAndFailedOnly) {
    // A fixed uid lets the complete log lines be compared.
    const auto uid = *driftace::Uuid::Parse("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
    testing_support::LogCapture log;
    MessageQueueManager::OnSendDataCallback(uid, MessageQueueManager::Status::Failed, "x");
    MessageQueueManager::OnSendDataCallback(uid, MessageQueueManager::Status::Delivered, "x");
    // Pending is no final result and logs nothing, so three calls give two lines.
    MessageQueueManager::OnSendDataCallback(uid, MessageQueueManager::Status::Pending, "x");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"DataCallback Failed:0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9",
                                                     "DataCallback Delivered:0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"}));
}

}  // namespace
