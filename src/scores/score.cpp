#include "scores/score.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/engine.h"
#include "platform/log.h"
#include "platform/net/http.h"
#include "platform/prefs.h"
#include "platform/settings.h"
#include "tracking/data/user.h"
#include "tracking/delivery/message_data.h"
#include "tracking/utils/time_util.h"
#include "tracking/utils/uids.h"
#include "tracking/utils/wire_log.h"
#include "wire/strings.h"

namespace driftace {
namespace {

using Status = BulkDeliveryWrapperStatus;

// A fetch whose host component went away before its request completed: its callback is owed
// (key, false), delivered at the next call into the client instead of from inside the task
// scheduler's teardown, where starting a task would not be safe.
struct OwedCallback {
    std::string key;
    Score::LeaderboardCallbackDelegate callback;
};

struct ScoreState {
    int32_t scoreServerGame = 0;
    bool processingScore = false;
    engine::Ref<engine::Component> host;
    SlotMap<Uuid, ScoreQueueEntry, UuidLess> sScoreQueue;
    SlotMap<Uuid, RecentScore, UuidLess> sRecentlyPostedScores;
    std::function<double()> clock;
    std::map<std::string, int> fetchesInFlight;  // by cache key
    std::vector<OwedCallback> owed;
    std::string sScoreUser;
    std::map<std::string, LeaderboardDataWrapper> sLeaderboardResponses;
    // Sending again after failures: whether a retry waits, its wait, the next one's, and a
    // generation that makes a superseded retry task end without acting.
    bool launchSent = false;
    bool retryArmed = false;
    float retryWait = 0;
    float nextRetryWait = Score::RETRY_FIRST_SECONDS;
    uint64_t retryGeneration = 0;
};

// The score client's state of the current game: one per engine, gone with it.
ScoreState& State() { return engine::Engine::Current().state<ScoreState>(); }

std::string BoolText(bool b) { return b ? "True" : "False"; }

// Hands out the callbacks of cut-off fetches. Runs outside any task teardown.
void DeliverOwedCallbacks() {
    // The list is taken out of the state before any callback runs. A callback may call back into
    // the client, which delivers owed callbacks too; it then finds an empty list instead of
    // disturbing this loop or calling the same callback twice.
    auto owed = std::move(State().owed);
    State().owed.clear();
    for (auto& o : owed) o.callback(o.key, false);
}

// Lives in a fetch's frame. When the frame is destroyed before the fetch finished (its host was
// destroyed or deactivated), the board is not left Pending for ever: with no other fetch of it
// in flight it becomes Failed (earlier board kept), and the callback is owed false.
class FetchGuard {
public:
    FetchGuard(std::string key, Score::LeaderboardCallbackDelegate callback)
        : key_(std::move(key)), callback_(std::move(callback)) {
        ++State().fetchesInFlight[key_];
    }
    FetchGuard(const FetchGuard&) = delete;
    FetchGuard& operator=(const FetchGuard&) = delete;
    // The fetch completed: hands back the callback to call.
    Score::LeaderboardCallbackDelegate Finish() {
        finished_ = true;
        Leave();
        return std::move(callback_);
    }
    ~FetchGuard() {
        if (finished_) return;
        if (Leave()) {
            auto it = Score::sLeaderboardResponses().find(key_);
            if (it != Score::sLeaderboardResponses().end() &&
                it->second.status == LeaderboardDataWrapper::Status::Pending)
                it->second.status = LeaderboardDataWrapper::Status::Failed;
        }
        if (callback_) State().owed.push_back({key_, std::move(callback_)});
    }

private:
    // True when this was the last fetch of the board in flight.
    bool Leave() {
        auto& inFlight = State().fetchesInFlight;
        auto it = inFlight.find(key_);
        if (it == inFlight.end()) return true;  // counts were reset meanwhile (tests)
        if (--it->second > 0) return false;
        inFlight.erase(it);
        return true;
    }
    std::string key_;
    Score::LeaderboardCallbackDelegate callback_;
    bool finished_ = false;
};

LeaderboardDataWrapper& CacheEntry(const std::string& key) { return Score::sLeaderboardResponses()[key]; }

}  // namespace

// Does nothing when empty, or when it was bound to an owner that no longer exists. That is why
// late and owed callbacks can be called without a check at the call site.
void Score::LeaderboardCallbackDelegate::operator()(const std::string& responseKey, bool bSuccess) const {
    if (!fn_) return;
    if (bound_ && !owner_) return;
    fn_(responseKey, bSuccess);
}

// --- set-up -----------------------------------------------------------------------------------

void Score::Start() { Init(*this); }

void Score::Init(engine::Component& m) {
    State().host = m.self<engine::Component>();
    DeliverOwedCallbacks();
    RunSeeds::HostReady();
}

void Score::SetGame(int32_t pGameId) { State().scoreServerGame = pGameId; }
int32_t Score::GetGame() { return State().scoreServerGame; }
void Score::SetScoreUser(std::string pUserName) { sScoreUser() = std::move(pUserName); }
const std::string& Score::GetScoreUser() { return sScoreUser(); }

// --- the queue --------------------------------------------------------------------------------

void Score::AddScoreToQueue(int32_t pMode, int32_t pScoreMajorValue, int32_t pScoreMinorValue) {
    AddScoreToQueue(pMode, pScoreMajorValue, pScoreMinorValue, std::string());
}

void Score::AddScoreToQueue(int32_t pMode, int32_t pScoreMajorValue, int32_t pScoreMinorValue,
                            std::string runRecord) {
    ScoreQueueEntry w;
    // Runs with the same seed draw the same ids, and a stored queue may already hold the one
    // drawn: a new score never replaces or loses a queued one.
    do w.uid = NewUid();
    while (State().sScoreQueue.Contains(w.uid));
    const std::string& name = sScoreUser().empty() ? DefaultUserName : sScoreUser();
    w.o = ScoreDataHelper::CreateScoreData(State().scoreServerGame, name, pScoreMajorValue, pScoreMinorValue, pMode,
                                           RecordOrigin());
    w.o.runRecord = std::move(runRecord);
    w.status = Status::Pending;
    w.timestamp = Now();
    const Uuid uid = w.uid;
    State().sScoreQueue.Add(uid, std::move(w));
}

void Score::RemoveOldScoresFromQueue() {
    // The ids are collected first and removed afterwards, so the queue does not change while
    // ForEach walks it. A score exactly MAX_SCORE_TIMESTAMP old is kept.
    std::vector<Uuid> old;
    State().sScoreQueue.ForEach([&](const Uuid& uid, const ScoreQueueEntry& w) {
        if (Now() - w.timestamp > MAX_SCORE_TIMESTAMP) old.push_back(uid);
    });
    for (const auto& uid : old) State().sScoreQueue.Remove(uid);
}

// Drops at most one score per mode on each call, and only in modes above MAX_SCORE_QUEUE_SIZE. If
// the limit were 3 and a mode held 400, 250, 250 and 900, the first 250 met would go: the
// comparison is strict, so the equal one after it does not replace the choice. Only valueMajor
// counts. A queue several scores over the limit needs several calls.
void Score::CheckQueueAndRemoveLowest() {
    auto& queue = State().sScoreQueue;
    std::vector<std::pair<int32_t, int>> counts;  // per mode, in the order first met
    queue.ForEach([&](const Uuid&, const ScoreQueueEntry& w) {
        for (auto& c : counts)
            if (c.first == w.o.mode) {
                ++c.second;
                return;
            }
        counts.emplace_back(w.o.mode, 1);
    });
    std::vector<Uuid> lowest;
    for (const auto& counted : counts) {
        const int32_t mode = counted.first;  // a named copy: lambdas may not capture bindings in clang 14
        if (counted.second <= MAX_SCORE_QUEUE_SIZE) continue;
        int64_t best = std::numeric_limits<int64_t>::max();
        std::optional<Uuid> chosen;
        queue.ForEach([&](const Uuid& uid, const ScoreQueueEntry& w) {
            if (w.o.mode == mode && w.o.valueMajor < best) {
                best = w.o.valueMajor;
                chosen = uid;
            }
        });
        if (chosen) lowest.push_back(*chosen);
    }
    for (const auto& uid : lowest) queue.Remove(uid);
}

// Rewrites the whole queue as one text with '|' between entries. An empty queue stores an empty
// text, which also clears away scores stored earlier.
void Score::WriteScoreQueueToPrefs() {
    std::string text;
    bool first = true;
    State().sScoreQueue.ForEach([&](const Uuid&, const ScoreQueueEntry& w) {
        if (!first) text += '|';
        first = false;
        text += BulkDeliveryWrapperHelper::SerializeWithScoreData(w);
    });
    engine::PlayerPrefs::SetString(PrefScoreQueue, text);
    engine::PlayerPrefs::Save();
}

void Score::ReadScoreQueueFromPrefs() {
    const std::string text = engine::PlayerPrefs::GetString(PrefScoreQueue, "");
    if (text.empty()) return;
    auto& queue = State().sScoreQueue;
    queue.Clear();
    size_t start = 0;
    for (int number = 1;; ++number) {
        const size_t bar = text.find('|', start);
        const std::string_view piece =
            std::string_view(text).substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        Notes notes;
        auto w = BulkDeliveryWrapperHelper::DeserializeWithScoreData(piece, &notes);
        LogNotes(notes);
        if (!w && !piece.empty())
            engine::Log::Line("Stored score " + std::to_string(number) + " could not be read and is dropped (" +
                              std::to_string(piece.size()) + " characters)");
        if (w) {
            // Only a damaged store repeats an id (two entries whose ids did not read share the
            // empty id): the later one gets a fresh id rather than being lost.
            if (queue.Contains(w->uid)) w->uid = NewUid();
            const Uuid uid = w->uid;
            queue.Add(uid, std::move(*w));
        }
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
}

std::vector<ScoreQueueEntry> Score::QueuedScores() { return State().sScoreQueue.Values(); }
size_t Score::QueueSize() { return State().sScoreQueue.size(); }

// --- sending ----------------------------------------------------------------------------------

std::string Score::ScorePostUrl() {
    return MessageData::getEncodingString(MessageData::TopicScore, MessageData::EncodingType::RawString);
}

engine::Component* Score::LiveHost() {
    engine::Component* host = State().host.get();
    return host && host->gameObject().activeInHierarchy() ? host : nullptr;
}

// Returns at once when a batch is marked as running or nothing is queued.
void Score::ProcessScores() {
    auto& st = State();
    DeliverOwedCallbacks();
    engine::Log::Line("ProcessScores cnt:" + std::to_string(st.sScoreQueue.size()) +
                      " p:" + BoolText(st.processingScore));
    if (st.processingScore || st.sScoreQueue.empty()) return;
    st.processingScore = true;
    // The task gets its own copy, because OnScoreSendCallback removes entries from the queue while
    // the batch is still being walked.
    std::vector<ScoreQueueEntry> batch = st.sScoreQueue.Values();
    // Stored before the first request, so that scores survive if the game ends during the sending.
    WriteScoreQueueToPrefs();
    // Without a live host the batch cannot run; the scores stay queued (and stored) for the next
    // one, and the busy flag is still cleared so that later batches are not refused.
    if (engine::Component* host = st.host.get(); host && host->gameObject().activeInHierarchy())
        host->StartTask(Send(std::move(batch), &Score::OnScoreSendCallback));
    else
        engine::Log::Line("ProcessScores no host");
    st.processingScore = false;
    engine::Log::Line("ProcessScores:false");
}

bool Score::IsProcessingScore() { return State().processingScore; }

namespace {

engine::Task RetryLater(float wait, uint64_t generation);

// Starts the retry task on the host; without a live host it stays armed for the next Init.
void StartRetry() {
    auto& st = State();
    ++st.retryGeneration;
    if (engine::Component* host = st.host.get(); host && host->gameObject().activeInHierarchy())
        host->StartTask(RetryLater(st.retryWait, st.retryGeneration));
}

void ArmRetry() {
    auto& st = State();
    if (st.retryArmed) return;
    st.retryArmed = true;
    st.retryWait = st.nextRetryWait;
    st.nextRetryWait = std::min(Score::RETRY_MAX_SECONDS, st.nextRetryWait * 2);
    StartRetry();
}

engine::Task RetryLater(float wait, uint64_t generation) {
    co_await engine::WaitSeconds(wait);
    auto& st = State();
    if (generation != st.retryGeneration || !st.retryArmed) co_return;
    st.retryArmed = false;
    if (st.sScoreQueue.empty()) co_return;
    // The post itself is the probe: the server may well be on a network the device's own
    // reachability does not count (a loopback or local server), and the wait bounds the cost.
    Score::ProcessScores();
}

}  // namespace

void Score::SendQueuedAtLaunch() {
    auto& st = State();
    if (!st.launchSent) {
        st.launchSent = true;
        if (!st.sScoreQueue.empty()) ProcessScores();
        return;
    }
    if (st.retryArmed) StartRetry();
}

bool Score::IsRetryArmed() { return State().retryArmed; }
float Score::NextRetryWait() { return State().retryArmed ? State().retryWait : State().nextRetryWait; }

// Posts the batch one score at a time, waiting for each reply. A failed post does not stop the
// rest. The batch is taken by value, so it lives in the task's frame across the waits.
engine::Task Score::Send(std::vector<ScoreQueueEntry> pWrapper, ScoreSendCallbackDelegate onScoreSendCallback) {
    if (pWrapper.empty()) co_return;
    const std::string url = ScorePostUrl();
    for (const auto& wrapper : pWrapper) {
        const ScoreData record = wrapper.o;
        const std::string body = ScoreDataHelper::SerializeScoreData(record);
        engine::Log::Line("postData:" + engine::Log::Outside(body));
        auto request = engine::Http::Post(url, body, engine::ReplyLimit::DiscardPast(MessageData::ReplyBytesKept));
        co_await engine::WaitForRequest(request);
        Status outcome;
        if (const auto failure = MessageData::DeliveryFailure(*request)) {
            engine::Log::Line("There was an error posting the high score: " +
                              engine::Log::Outside(*failure, engine::Log::kServerTextChars));
            outcome = Status::Failed;
        } else {
            // The score is remembered before the boards are mixed, since the mixing reads the
            // remembered list. Both use the record's own game and mode, which may differ from the
            // game set now.
            AddRecentlyPostedScore(record.mode, record.valueMajor, record.valueMinor);
            MixRecentlyPostedScores(record.game, record.mode);
            outcome = Status::Delivered;
        }
        if (onScoreSendCallback) onScoreSendCallback(wrapper.uid, outcome, record);
        co_await engine::NextFrame{};
    }
}

void Score::OnScoreSendCallback(const Uuid& uid, BulkDeliveryWrapperStatus status, const ScoreData&) {
    if (status == Status::Failed) {
        engine::Log::Line("ScoreCallback Failed:" + uid.ToString());
        ArmRetry();
    } else if (status == Status::Delivered) {
        State().sScoreQueue.Remove(uid);
        engine::Log::Line("ScoreCallback Delivered:" + uid.ToString());
        // The server answers: a later failure starts again from the first, short wait.
        if (!State().retryArmed) State().nextRetryWait = RETRY_FIRST_SECONDS;
    }
    WriteScoreQueueToPrefs();
}

// Posts a single score outside the queue: nothing is stored, and a failure is only logged, so the
// score is not tried again. A success shows up in the cached boards just as a queued one does.
engine::Task Score::Send(int32_t pGame, std::string pUserName, int64_t pValueMajor, int64_t pValueMinor,
                         int32_t pMode) {
    ScoreData record;
    ScoreDataHelper::PopulateScoreData(record, pGame, pUserName, pValueMajor, pValueMinor, pMode, RecordOrigin());
    const std::string body = ScoreDataHelper::SerializeScoreData(record);
    engine::Log::Line("postData:" + engine::Log::Outside(body));
    auto request =
        engine::Http::Post(ScorePostUrl(), body, engine::ReplyLimit::DiscardPast(MessageData::ReplyBytesKept));
    co_await engine::WaitForRequest(request);
    if (const auto failure = MessageData::DeliveryFailure(*request)) {
        engine::Log::Line("There was an error posting the high score: " +
                          engine::Log::Outside(*failure, engine::Log::kServerTextChars));
    } else {
        AddRecentlyPostedScore(pMode, pValueMajor, pValueMinor);
        MixRecentlyPostedScores(pGame, pMode);
    }
}

// --- leaderboards -----------------------------------------------------------------------------

std::string Score::getLeaderboardKey(char pType, int32_t pGame, int32_t pMode, int32_t pDurationBack) {
    return "lb_" + std::string(1, pType) + "_" + std::to_string(pDurationBack) + "_" + std::to_string(pMode) + "_" +
           std::to_string(pGame);
}

std::string Score::LeaderboardUrl(char pType, int32_t pGame, int32_t pMode, int32_t pDurationBack) {
    std::string base = engine::Settings::Current().values().servers.score;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string url =
        base + "/l.get?t=" + std::string(1, pType) + "&g=" + std::to_string(pGame) + "&m=" + std::to_string(pMode);
    if (pDurationBack != 0) url += "&d=" + std::to_string(pDurationBack);
    return url;
}

engine::Task Score::GetLeaderboard(char pType, int32_t pGame, int32_t pMode, int32_t pDurationBack,
                                   LeaderboardCallbackDelegate OnLeaderboardCallback) {
    DeliverOwedCallbacks();
    const std::string url = LeaderboardUrl(pType, pGame, pMode, pDurationBack);
    const std::string key = getLeaderboardKey(pType, pGame, pMode, pDurationBack);
    {
        // Only the request time and the status change here. An earlier board and its received time
        // stay readable while the fetch runs, and the block ends the reference before the task
        // waits.
        LeaderboardDataWrapper& entry = CacheEntry(key);
        entry.timestampRequest = Now();
        entry.status = LeaderboardDataWrapper::Status::Pending;
    }
    // Covers the wait below: if the frame is destroyed there, the guard settles the status and
    // owes the callback.
    FetchGuard guard(key, std::move(OnLeaderboardCallback));
    auto request = engine::Http::Get(url, engine::ReplyLimit::FailPast(MAX_LEADERBOARD_REPLY_BYTES));
    co_await engine::WaitForRequest(request);

    // The cache is looked up again: references into it are not kept across frames.
    std::optional<LeaderboardResponse> board;
    if (request->isNetworkError() || request->isHttpError()) {
        engine::Log::Line("There was an error getting the high scores: " +
                          engine::Log::Outside(request->error(), engine::Log::kServerTextChars));
    } else {
        // A body without a board is a failed fetch, like one the reader rejects: it must neither
        // replace the earlier board nor hold off the next fetch for a minute as a success would.
        Notes notes;
        board = LeaderboardResponseHelper::TryReadFromJson(request->text(), nullptr, &notes);
        LogNotes(notes);
    }
    // The request has ended, so the guard is released before the result is written; from here on
    // this function makes the call itself.
    const auto callback = guard.Finish();
    LeaderboardDataWrapper& entry = CacheEntry(key);
    if (!board) {
        entry.status = LeaderboardDataWrapper::Status::Failed;
        callback(key, false);
        co_return;
    }
    // Recent posts belong to the current period, so boards of earlier periods are stored as the
    // server sent them.
    if (pDurationBack == 0) MergeRecentlyPostedScores(*board);
    entry.leaderboardResponse = std::move(board);
    entry.timestampReceived = Now();
    entry.status = LeaderboardDataWrapper::Status::Success;
    // Called after the last write to the entry, so the callback can read the new board through
    // FindLeaderboard or start another fetch.
    callback(key, true);
}

const LeaderboardDataWrapper* Score::FindLeaderboard(const std::string& key) {
    auto it = sLeaderboardResponses().find(key);
    return it == sLeaderboardResponses().end() ? nullptr : &it->second;
}

void Score::AddRecentlyPostedScore(int32_t pMode, int64_t pValueMajor, int64_t pValueMinor) {
    RecentScore r;
    r.mode = pMode;
    r.valueMajor = pValueMajor;
    r.valueMinor = pValueMinor;
    r.timestamp = Now();
    r.uid = NewUid();
    const Uuid uid = r.uid;
    State().sRecentlyPostedScores.Add(uid, std::move(r));
}

void Score::MixRecentlyPostedScores(int32_t pGame, int32_t pMode) {
    for (char type : {'a', 'w'}) {
        auto it = sLeaderboardResponses().find(getLeaderboardKey(type, pGame, pMode, 0));
        if (it != sLeaderboardResponses().end() && it->second.leaderboardResponse)
            MergeRecentlyPostedScores(*it->second.leaderboardResponse);
    }
}

void Score::MergeRecentlyPostedScores(LeaderboardResponse& lbr) {
    auto& recent = State().sRecentlyPostedScores;
    if (recent.empty()) return;
    if (lbr.type == u'w' && lbr.duration > 0) return;
    const double now = Now();

    std::vector<Uuid> expired;
    recent.ForEach([&](const Uuid& uid, const RecentScore& r) {
        if (now > r.timestamp + RECENT_SCORE_EXPIRES) expired.push_back(uid);
    });
    for (const auto& uid : expired) recent.Remove(uid);

    const std::vector<RecentScore> scores = recent.Values();
    std::vector<bool> shown(scores.size(), false);
    const std::string& name = sScoreUser();
    const std::string prefix = Strings::left(User::getInstallUid(), 8);
    for (size_t k = 0; k < scores.size(); ++k) {
        const RecentScore& r = scores[k];
        if (!lbr.items) continue;
        for (const auto& item : *lbr.items) {
            if (lbr.modeId == r.mode && item.leftInstallUid == prefix && item.valueMajor == r.valueMajor &&
                item.valueMinor == r.valueMinor && item.logTimeStamp > now - RECENT_SCORE_REMOVE_THRESHOLD) {
                shown[k] = true;
                break;
            }
        }
    }
    for (size_t k = 0; k < scores.size(); ++k) {
        const RecentScore& c = scores[k];
        if (shown[k] || c.mode != lbr.modeId) continue;
        if (!lbr.items) lbr.items.emplace();
        LeaderboardItem item;
        item.rank = LeaderboardItem::UNRANKED;
        item.logTimeStamp = c.timestamp;
        item.leftInstallUid = prefix;
        item.valueMajor = c.valueMajor;
        item.valueMinor = c.valueMinor;
        item.userName = name;
        item.platform = User::GetPlatform();
        lbr.items->push_back(std::move(item));
    }
}

std::vector<RecentScore> Score::RecentlyPostedScores() { return State().sRecentlyPostedScores.Values(); }

// --- test hooks -------------------------------------------------------------------------------

void Score::SetClockForTests(std::function<double()> clock) { State().clock = std::move(clock); }

ScoreRecordOrigin Score::RecordOrigin() {
    return ScoreRecordOrigin{User::getApiKey(), User::getSecret(), User::getInstallUid(), Now()};
}

// All queue, cache and expiry times come through here, so a clock set by a test moves them
// together.
double Score::Now() {
    const auto& clock = State().clock;
    return clock ? clock() : TimeUtil::GetCurrentTimestamp();
}

void Score::ResetForTests() {
    if (!engine::Engine::HasCurrent()) return;
    State() = ScoreState{};
    RunSeeds::ResetForTests();
}

std::string& Score::sScoreUser() { return State().sScoreUser; }
std::map<std::string, LeaderboardDataWrapper>& Score::sLeaderboardResponses() { return State().sLeaderboardResponses; }

}  // namespace driftace
