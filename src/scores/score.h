// The online score client. Score keeps the scores of finished runs in a queue that survives
// restarts (stored under "ScoreQueue"), posts them to the message server, fetches leaderboards
// from the score server into a cache, and merges the scores this device posted a moment ago into
// the current boards. Its state is class-wide and lives as long as the game (in the current
// engine), across scene reloads; everything runs on the engine's main thread.
//
// Score is also a component: a Score component in a scene makes itself the host component when it
// starts. Usually the game controller calls Init with itself instead.
//
// Sections: set-up; the queue; sending; leaderboards; test hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/scene.h"
#include "platform/task.h"
#include "scores/leaderboard.h"
#include "scores/run_seeds.h"
#include "scores/slot_map.h"
#include "wire/data/bulk_delivery_wrapper.h"
#include "wire/score_data.h"
#include "wire/uuid.h"

namespace driftace {

// Orders ids by their bytes, for the maps keyed by id.
struct UuidLess {
    bool operator()(const Uuid& a, const Uuid& b) const { return a.bytes() < b.bytes(); }
};

// One queued score.
using ScoreQueueEntry = BulkDeliveryWrapper<ScoreData>;

class Score : public engine::ComponentOf<Score> {
public:
    // The completion callback of a leaderboard fetch: (cache key, success). Called exactly once
    // per fetch that started, also when the fetch is cut off because its host component was
    // destroyed: then with false, at the next Init (the controller's start after a reload),
    // GetLeaderboard or ProcessScores, never from inside the engine's task teardown. A callback
    // made with an owner component is skipped once that owner is gone; one made without an owner
    // must touch only state that outlives the scene (class-wide fields).
    class LeaderboardCallbackDelegate {
    public:
        using Fn = std::function<void(const std::string& responseKey, bool bSuccess)>;
        LeaderboardCallbackDelegate() = default;
        template <class F>
        requires(!std::is_same_v<std::decay_t<F>, LeaderboardCallbackDelegate> &&
                 std::is_invocable_v<F&, const std::string&, bool>) LeaderboardCallbackDelegate(F fn)
            : fn_(std::move(fn)) {}
        template <class F>
        requires std::is_invocable_v<F&, const std::string&, bool> LeaderboardCallbackDelegate(
            engine::Ref<engine::Component> owner, F fn)
            : fn_(std::move(fn)), owner_(std::move(owner)), bound_(true) {}
        explicit operator bool() const { return static_cast<bool>(fn_); }
        // Calls the function unless it is bound to an owner that is gone.
        void operator()(const std::string& responseKey, bool bSuccess) const;

    private:
        Fn fn_;
        engine::Ref<engine::Component> owner_;
        bool bound_ = false;
    };

    // The result callback of a batch: (wrapper id, outcome, posted record).
    using ScoreSendCallbackDelegate =
        std::function<void(const Uuid& uid, BulkDeliveryWrapperStatus status, const ScoreData& scoreData)>;

    static inline const std::string DefaultUserName{"anonymous"};
    static constexpr int32_t MAX_SCORE_QUEUE_SIZE = 5;
    static constexpr double MAX_SCORE_TIMESTAMP = 604800.0;         // seconds (7 days)
    static constexpr double RECENT_SCORE_EXPIRES = 180.0;           // seconds
    static constexpr double RECENT_SCORE_REMOVE_THRESHOLD = 600.0;  // seconds
    // A board reply longer than this ends its fetch as failed (a board of any real size is far
    // smaller; the cap keeps a misbehaving server from filling memory).
    static constexpr size_t MAX_LEADERBOARD_REPLY_BYTES = size_t{1} << 20;
    static inline const std::string PrefScoreQueue{"ScoreQueue"};

    // The name under which scores are posted ("" until set; the name popups set it directly).
    // Like the queue, one per game (in the current engine).
    static std::string& sScoreUser();
    // The leaderboard cache, by getLeaderboardKey. Read by the leaderboard view; written only by
    // Score (fetches and merges). Entries are never removed.
    static std::map<std::string, LeaderboardDataWrapper>& sLeaderboardResponses();

    // --- set-up ---------------------------------------------------------------------------
    void Start() override;
    // The component on which the sending task runs (its destruction stops a batch).
    static void Init(engine::Component& m);
    static void SetGame(int32_t pGameId);
    static int32_t GetGame();
    static void SetScoreUser(std::string pUserName);
    static const std::string& GetScoreUser();

    // --- the queue --------------------------------------------------------------------------
    // Queues one score of `pMode` (1 Easy, 2 Medium, 3 Hard) under the current user name, or
    // "anonymous" when it is empty. Does not write the store.
    static void AddScoreToQueue(int32_t pMode, int32_t pScoreMajorValue, int32_t pScoreMinorValue);
    // The same with the encoded run record that replays the score: kept with the queued score in
    // the store and posted beside it (empty: none).
    static void AddScoreToQueue(int32_t pMode, int32_t pScoreMajorValue, int32_t pScoreMinorValue,
                                std::string runRecord);
    // Drops scores queued more than 604800 s ago.
    static void RemoveOldScoresFromQueue();
    // Of every mode holding more than five scores, drops the lowest (the first of equal lowest).
    static void CheckQueueAndRemoveLowest();
    // Stores the queue under "ScoreQueue" and saves the store.
    static void WriteScoreQueueToPrefs();
    // Replaces the queue by the stored one; an empty or absent stored queue changes nothing.
    static void ReadScoreQueueFromPrefs();
    // The queue in walking order (a copy).
    static std::vector<ScoreQueueEntry> QueuedScores();
    static size_t QueueSize();

    // --- sending ----------------------------------------------------------------------------
    // Stores the queue and starts a batch posting every queued score, on the host component.
    static void ProcessScores();
    static bool IsProcessingScore();
    // Called by the controller at each scene start: at the first of a launch, a batch of what
    // the store kept queued (a relaunch sends what an outage or a kill left behind); at later
    // ones, the retry that the reload cut off is armed again.
    static void SendQueuedAtLaunch();
    // After a score failed to go out: tries the queue again after RETRY_FIRST_SECONDS of game
    // time, twice as long after each further failure (at most RETRY_MAX_SECONDS). A score that
    // goes out resets the wait.
    static constexpr float RETRY_FIRST_SECONDS = 15.0f;
    static constexpr float RETRY_MAX_SECONDS = 240.0f;
    static bool IsRetryArmed();
    static float NextRetryWait();
    // The batch: posts each score in order, one request at a time, one frame apart.
    static engine::Task Send(std::vector<ScoreQueueEntry> pWrapper, ScoreSendCallbackDelegate onScoreSendCallback);
    // Applies one batch result to the queue and stores it.
    static void OnScoreSendCallback(const Uuid& uid, BulkDeliveryWrapperStatus status, const ScoreData& scoreData);
    // Posts one score directly, without the queue (nothing in the game starts it).
    static engine::Task Send(int32_t pGame, std::string pUserName, int64_t pValueMajor, int64_t pValueMinor,
                             int32_t pMode);
    // The URL of every score post: the message endpoint with the score topic, plain text.
    static std::string ScorePostUrl();
    // The host component when it is alive and active (tasks can run on it), else nullptr.
    static engine::Component* LiveHost();

    // --- seeds for runs ---------------------------------------------------------------------
    // A server-issued seed held by the client, or nullopt when none is held; never waits. Each
    // seed is handed out once; taking one starts a background fetch of more (see RunSeeds).
    static std::optional<IssuedSeed> TakeRunSeed();

    // --- leaderboards -----------------------------------------------------------------------
    // "lb_" type "_" weeks back "_" mode "_" game, e.g. lb_w_0_2_5.
    static std::string getLeaderboardKey(char pType, int32_t pGame, int32_t pMode, int32_t pDurationBack);
    // The score server's base address + "/l.get?t=..&g=..&m=.." (+ "&d=.." when not 0).
    static std::string LeaderboardUrl(char pType, int32_t pGame, int32_t pMode, int32_t pDurationBack);
    // One fetch of a board into the cache; the caller starts it on a component of its own.
    static engine::Task GetLeaderboard(char pType, int32_t pGame, int32_t pMode, int32_t pDurationBack,
                                       LeaderboardCallbackDelegate OnLeaderboardCallback);
    // The cache entry of `key`, or nullptr (valid until the next fetch or merge changes the cache).
    static const LeaderboardDataWrapper* FindLeaderboard(const std::string& key);
    static void AddRecentlyPostedScore(int32_t pMode, int64_t pValueMajor, int64_t pValueMinor);
    // Merges the recent scores into the cached current all-time and weekly boards of game/mode.
    static void MixRecentlyPostedScores(int32_t pGame, int32_t pMode);
    // Merges the recent scores into one board (not past weeks); expires those older than 180 s.
    static void MergeRecentlyPostedScores(LeaderboardResponse& lbr);
    // The recent scores in map order (a copy).
    static std::vector<RecentScore> RecentlyPostedScores();

    // --- test hooks -------------------------------------------------------------------------
    // Unix time source of the queue, hash date, cache and merge rules (nullptr: the real clock).
    static void SetClockForTests(std::function<double()> clock);
    // Unix seconds now, from the test clock when one is set.
    static double Now();
    // A record made now by this install: the user data's credentials and install uid, and Now().
    static ScoreRecordOrigin RecordOrigin();
    // Back to the state at type initialisation (queue, cache, recent scores, user, game, host,
    // clock).
    static void ResetForTests();
};

}  // namespace driftace
