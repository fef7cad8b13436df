#include "platform/input.h"

#include "platform/engine.h"

namespace engine {

static const InputState& Current() { return Engine::Current().input(); }

bool Input::GetPointerDown() { return Current().pointer_down || Current().key_space; }
bool Input::GetPointerHeld() { return Current().pointer_held; }
bool Input::GetPointerUp() { return Current().pointer_up; }
Vec3 Input::pointerPosition() { return {Current().pointer.x, Current().pointer.y, 0}; }
bool Input::GetBackKeyDown() { return Current().key_back; }
bool Input::GetMenuKeyDown() { return Current().key_menu; }
const InputState& Input::state() { return Current(); }

}  // namespace engine
