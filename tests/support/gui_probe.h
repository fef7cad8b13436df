// A component whose GUI pass runs whatever a test puts in `body`: widgets and dialogs drawn from
// a test without a screen component of their own.
#pragma once

#include <functional>

#include "platform/object.h"

namespace testing_support {

class GuiProbe : public engine::ComponentOf<GuiProbe> {
public:
    std::function<void()> body;
    void OnGui() override {
        if (body) body();
    }
};

}  // namespace testing_support
