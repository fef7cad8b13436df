// A small lit scene that shows what the drawing layer can do: the primitive shapes on a snow
// field, a camera with sky and fog, a light, screen and world canvas texts, an animated label
// and a repeating particle burst. Shared by the program's demo scene and the drawing tests.
#pragma once

namespace engine {
class Scene;
}

namespace engine::demo {

// Adds the demo objects to `scene` (usually from a scene builder). The camera is tagged
// "MainCamera".
void BuildShapes(Scene& scene);

}  // namespace engine::demo
