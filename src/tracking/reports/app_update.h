// The update check: queues an update record when the version-name setting differs from the last
// reported one, and stores the new name.
#pragma once

#include "platform/object.h"
#include "wire/data/app_update_data.h"

namespace driftace {

class AppUpdate {
public:
    static void processData(engine::Component& host);
    static void PopulateData(AppUpdateData& data);
    static void ResetForTests();

private:
    static engine::Ref<engine::Component>& sHost();
};

}  // namespace driftace
