// An in-memory queue of record texts for one message topic. ProcessQueue sends every held record,
// encrypted, one request at a time, on a task hosted by the queue's component; a record leaves the
// queue when the server accepts it (any status below 400) and stays after a failure.
//
// A queue may keep its records in the preference store as well (KeptRecords): then a record is
// kept from the moment it is queued until the server accepts it, whatever ends the process.
//
// Queues are shared_ptr-owned: a sending task keeps its queue alive until it ends, even when the
// owner has replaced the queue meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/object.h"
#include "platform/task.h"
#include "tracking/delivery/message_data.h"
#include "wire/data/bulk_delivery_wrapper.h"

namespace driftace {

class MessageQueueManager : public std::enable_shared_from_this<MessageQueueManager> {
public:
    using Status = BulkDeliveryWrapperStatus;
    using Wrapper = BulkDeliveryWrapper<std::string>;
    // Told the outcome of each attempt: the record's id, Delivered or Failed, and its text.
    using SendDataCallbackDelegate = std::function<void(const Uuid& uid, Status status, const std::string& data)>;

    static std::shared_ptr<MessageQueueManager> Create(engine::Component& host, int pMessageTopic,
                                                       SendDataCallbackDelegate pOnSendDataCallback = {});

    // Queues one record text under a fresh id, Pending, stamped with the current Unix time.
    void AddDataToQueue(std::string pData);
    // From now on records are kept in the preference store until delivered (see KeptRecords).
    void KeepRecordsInStore() { mKeepInStore = true; }
    // Queues a record kept by an earlier launch, with its id and time, without keeping it again.
    void AddKeptToQueue(Wrapper pWrapper);
    // Starts sending every held record (EncryptedBytes). Does nothing while a batch is being built
    // or when nothing is held. Records stay held until delivered, so a second call while a batch
    // is still sending sends the undelivered ones again.
    void ProcessQueue();
    // The sending task. Started by ProcessQueue; public so that other encodings can be driven.
    engine::Task Send(std::vector<Wrapper> pWrapper, MessageData::EncodingType pEncodingType);
    // A callback that logs the outcome ("DataCallback Failed:" / "DataCallback Delivered:" + id).
    static void OnSendDataCallback(const Uuid& uid, Status status, const std::string& data);

    int topic() const { return mMessageTopic; }
    // The held records, in the order queued.
    const std::vector<Wrapper>& held() const { return mDataQueue; }

private:
    MessageQueueManager(engine::Component& host, int topic, SendDataCallbackDelegate callback);
    void Remove(const Uuid& uid);

    std::vector<Wrapper> mDataQueue;  // in queue order; ids are unique
    int mMessageTopic;
    bool mProcessingData = false;
    bool mKeepInStore = false;
    engine::Ref<engine::Component> mHost;
    SendDataCallbackDelegate mOnSendDataCallback;
};

}  // namespace driftace
