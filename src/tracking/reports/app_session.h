// The session start: queues one session record per launch (game).
#pragma once

#include "platform/object.h"
#include "wire/data/app_session_data.h"

namespace driftace {

class AppSession {
public:
    // Queues a session record unless one was queued already in this game; true when it did.
    static bool start(engine::Component& host);
    // Clears the session flag.
    static void end() { sSessionInProgress() = false; }
    static void PopulateData(AppSessionData& data);
    static bool sessionInProgress() { return sSessionInProgress(); }

    static void ResetForTests();

private:
    static bool& sSessionInProgress();
    static engine::Ref<engine::Component>& sHost();
};

}  // namespace driftace
