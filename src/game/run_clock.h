// Starts the run's tape at the scene's first frame (the run's seed, before the course draws from
// it) and latches the pause state at each tick's start, before the controller's keys or the
// rider act on the tick. One per game scene, on the controller's object.
#pragma once

#include "platform/object.h"

namespace driftace {

class RunClock : public engine::ComponentOf<RunClock> {
public:
    // Before the configuration, the controller and the course.
    int ExecutionOrder() const override { return -200; }
    void Start() override;
    void Update() override;
};

}  // namespace driftace
