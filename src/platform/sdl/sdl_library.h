// The SDL functions the backends call, looked up in the SDL library when a window or the
// audio device is first wanted. A run with neither never loads SDL, nor the fifty-odd
// libraries SDL brings with it (display servers, sound servers, codecs), whose loading
// would otherwise add several milliseconds to the start of every run.
#pragma once
#include <SDL.h>

#include <optional>
#include <string>

namespace platform::sdl {

// Every SDL function the backends use, by its name without the SDL_ prefix.
#define QUADFLOW_SDL_FUNCTIONS(X)                                                              \
  X(CloseAudioDevice) X(CreateRenderer) X(CreateTexture) X(CreateWindow) X(DestroyRenderer)   \
  X(DestroyTexture) X(DestroyWindow) X(GetCurrentDisplayMode) X(GetCurrentVideoDriver)        \
  X(GetDisplayUsableBounds) X(GetRendererInfo) X(GetWindowSize) X(SetWindowMaximumSize)       \
  X(SetWindowPosition) X(SetWindowSize)                                                        \
  X(GetError) X(GetWindowDisplayIndex) X(HideWindow) X(InitSubSystem) X(OpenAudioDevice)      \
  X(PauseAudioDevice) X(PollEvent) X(QuitSubSystem) X(RenderClear) X(RenderCopy)              \
  X(RenderGetScale) X(RenderPresent) X(RenderSetIntegerScale) X(RenderSetLogicalSize)         \
  X(SetHint) X(SetRenderDrawColor) X(SetTextureScaleMode) X(SetWindowMinimumSize)             \
  X(SetWindowTitle) X(StartTextInput) X(StopTextInput) X(UpdateTexture)

struct Library {
#define QUADFLOW_SDL_MEMBER(name) decltype(&::SDL_##name) name = nullptr;
  QUADFLOW_SDL_FUNCTIONS(QUADFLOW_SDL_MEMBER)
#undef QUADFLOW_SDL_MEMBER
};

// Loads the library and looks up its functions, once (any thread): nothing when they
// are all there, else why not, in a few words.
std::optional<std::string> load_library();

// The functions, once load_library() has succeeded.
const Library& sdl();

}  // namespace platform::sdl
