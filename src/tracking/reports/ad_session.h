// The ad session record: filled on request from the install, the app and the device. Nothing
// sends it; Create fills one and drops it.
#pragma once

#include <cstdint>

#include "platform/object.h"
#include "wire/data/ad_session_data.h"

namespace driftace {

class AdSession {
public:
    // The platform's reachability values.
    enum class NetworkReachability {
        NotReachable = 0,
        ReachableViaCarrierDataNetwork = 1,
        ReachableViaLocalAreaNetwork = 2
    };

    static void Create(engine::Component& host);
    static void PopulateData(AdSessionData& data);
    // The reachability number of the platform's current state.
    static int32_t GetInternetReachability();
    // 0, 1 and 2 as they are; any other value 0.
    static int32_t ReachabilityNumber(int platformValue);
    // Forgets the host.
    static void ResetClassState();

private:
    static engine::Ref<engine::Component>& sHost();
};

}  // namespace driftace
