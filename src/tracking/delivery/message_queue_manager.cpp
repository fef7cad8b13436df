#include "tracking/delivery/message_queue_manager.h"

#include <algorithm>

#include "platform/log.h"
#include "platform/net/http.h"
#include "tracking/data/user.h"
#include "tracking/delivery/kept_records.h"
#include "tracking/utils/time_util.h"
#include "tracking/utils/uids.h"
#include "wire/crypto.h"
#include "wire/encryption.h"

namespace driftace {

std::shared_ptr<MessageQueueManager> MessageQueueManager::Create(engine::Component& host, int pMessageTopic,
                                                                 SendDataCallbackDelegate pOnSendDataCallback) {
    // The constructor is private, which rules out std::make_shared. Send calls shared_from_this,
    // so a queue must be owned by a shared_ptr.
    return std::shared_ptr<MessageQueueManager>(
        new MessageQueueManager(host, pMessageTopic, std::move(pOnSendDataCallback)));
}

MessageQueueManager::MessageQueueManager(engine::Component& host, int topic, SendDataCallbackDelegate callback)
    : mMessageTopic(topic), mHost(host.self<engine::Component>()), mOnSendDataCallback(std::move(callback)) {}

void MessageQueueManager::AddDataToQueue(std::string pData) {
    Wrapper w;
    w.uid = NewUid();
    w.o = std::move(pData);
    w.status = Status::Pending;
    w.timestamp = TimeUtil::GetCurrentTimestamp();
    if (mKeepInStore) KeptRecords::Keep(w);
    mDataQueue.push_back(std::move(w));
}

void MessageQueueManager::AddKeptToQueue(Wrapper pWrapper) {
    // The id must stay the one it was stored under, because Release finds the stored record by it.
    pWrapper.status = Status::Pending;
    mDataQueue.push_back(std::move(pWrapper));
}

void MessageQueueManager::ProcessQueue() {
    if (mProcessingData || mDataQueue.empty()) return;
    mProcessingData = true;
    engine::Log::Line("ProcessQueue cnt:" + std::to_string(mDataQueue.size()) + " p:True");
    // Send removes delivered records from mDataQueue while it runs, so it needs its own list to
    // walk. Records queued after this point wait for the next call.
    std::vector<Wrapper> batch = mDataQueue;
    // Without a living host nothing is sent and the records stay held.
    if (engine::Component* host = mHost.get())
        host->StartTask(Send(std::move(batch), MessageData::EncodingType::EncryptedBytes));
    // Cleared once the task has been started, not when it ends, so the flag only stops a nested
    // call made during the start.
    mProcessingData = false;
    engine::Log::Line("ProcessScores:false");
}

engine::Task MessageQueueManager::Send(std::vector<Wrapper> pWrapper, MessageData::EncodingType pEncodingType) {
    // Runs at once up to the first wait: from here on the task owns a reference to its queue.
    const std::shared_ptr<MessageQueueManager> self = shared_from_this();
    if (pWrapper.empty()) co_return;
    if (pEncodingType != MessageData::EncodingType::EncryptedBytes &&
        pEncodingType != MessageData::EncodingType::RawString) {
        engine::Log::Line("Unsupported Encoding");
        co_return;
    }
    const std::string url = MessageData::getEncodingString(self->mMessageTopic, pEncodingType);
    for (const Wrapper& wrapper : pWrapper) {
        const Uuid uid = wrapper.uid;
        std::string body;
        if (pEncodingType == MessageData::EncodingType::RawString) {
            body = wrapper.o;
        } else {
            const auto key = Encryption::getKeyBytes(User::getApiKey(), User::getSecret());
            auto cipher = Encryption::EncryptBytes(crypto::AsBytes(wrapper.o), key);
            if (!cipher) {
                // Ends the whole batch: this record and those after it stay held, and the callback
                // is not told.
                engine::Log::Line("There was an error encrypting data");
                co_return;
            }
            body.assign(cipher->begin(), cipher->end());
        }
        auto request =
            engine::Http::Post(url, std::move(body), engine::ReplyLimit::DiscardPast(MessageData::ReplyBytesKept));
        // The next post starts only after this one has finished, so records go out in queue order.
        co_await engine::WaitForRequest(request);
        Status outcome;
        if (const auto failure = MessageData::DeliveryFailure(*request)) {
            engine::Log::Line("There was an error posting data: " +
                              engine::Log::Outside(*failure, engine::Log::kServerTextChars));
            outcome = Status::Failed;
        } else {
            // Both removals come before the callback, so a callback that looks at held() no longer
            // finds the delivered record. After a failure neither happens, and the loop goes on to
            // the next record.
            self->Remove(uid);
            if (self->mKeepInStore) KeptRecords::Release(uid);
            outcome = Status::Delivered;
        }
        if (self->mOnSendDataCallback) self->mOnSendDataCallback(uid, outcome, wrapper.o);
        co_await engine::NextFrame{};
    }
}

// An id that is already gone is no error: two overlapping batches can both deliver the same
// record.
void MessageQueueManager::Remove(const Uuid& uid) {
    std::erase_if(mDataQueue, [&](const Wrapper& w) { return w.uid == uid; });
}

// Any status other than Failed or Delivered is passed over without a log line.
void MessageQueueManager::OnSendDataCallback(const Uuid& uid, Status status, const std::string&) {
    if (status == Status::Failed)
        engine::Log::Line("DataCallback Failed:" + uid.ToString());
    else if (status == Status::Delivered)
        engine::Log::Line("DataCallback Delivered:" + uid.ToString());
}

}  // namespace driftace
