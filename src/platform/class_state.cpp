#include "platform/class_state.h"

#include <vector>

namespace engine {

namespace {

// Built on first use: registrations run during static initialisation, in no fixed unit order.
std::vector<ClassState::ResetFunction>& Resets() {
    static std::vector<ClassState::ResetFunction> resets;
    return resets;
}

}  // namespace

ClassState::Registration::Registration(ResetFunction reset) { Resets().push_back(reset); }

void ClassState::ResetAll() {
    for (ResetFunction reset : Resets()) reset();
}

}  // namespace engine
