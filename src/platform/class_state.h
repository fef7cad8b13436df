// Class-wide state: the few fields that outlive a scene by design (a new run is a scene reload)
// and so also outlive a test. Every owner of such fields registers one reset here, in the unit
// that defines the fields, and ClassState::ResetAll puts all of them back to launch values: the
// program calls it before its first scene, the tests before and after each test.
#pragma once

namespace engine {

class ClassState {
public:
    using ResetFunction = void (*)();

    // Registers `reset` at static initialisation: `const engine::ClassState::Registration r{&Reset};`
    class Registration {
    public:
        explicit Registration(ResetFunction reset);
    };

    // Runs every registered reset, in registration order.
    static void ResetAll();
};

}  // namespace engine
