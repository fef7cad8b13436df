// The yardstick of the frame-cost benchmark: an SDL2 window with an OpenGL 3.3 context that does
// nothing but clear and swap. Whatever the game costs above this is the game's own.
//
// Usage: bare_window WIDTH HEIGHT FRAMES [FPS]
// With FPS the loop is paced as the game's window is (vsync, and sleeps where the swap returns at
// once); without, it runs unpaced.
#include <SDL.h>
#include <SDL_opengl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/frame_pacer.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT FRAMES [FPS]\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const long frames = std::atol(argv[3]);
    const double fps = argc == 5 ? std::atof(argv[4]) : 0;
    if (width <= 0 || height <= 0 || frames <= 0 || fps < 0) return 2;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!window) {
        std::fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        std::fprintf(stderr, "SDL_GL_CreateContext: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetSwapInterval(fps > 0 ? 1 : 0);
    engine::FramePacer pacer(fps);
    const auto started = std::chrono::steady_clock::now();
    auto clear_color = reinterpret_cast<void (*)(float, float, float, float)>(SDL_GL_GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<void (*)(unsigned)>(SDL_GL_GetProcAddress("glClear"));
    if (!clear_color || !clear) return 1;
    bool quit = false;
    for (long i = 0; i < frames && !quit; ++i) {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            if (e.type == SDL_QUIT) quit = true;
        clear_color(0.2f, 0.3f, 0.4f, 1.0f);
        clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        SDL_GL_SwapWindow(window);
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (const double wait = pacer.AfterSwap(at); wait > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
