// The OS services SDL already offers portably: the program's own directory,
// the per-user directory, message boxes and the names of keys and buttons. Kept apart so that only the
// program and the front end link SDL.
#include <SDL.h>

#include <string>

#include "platform/platform.h"

static std::string sdl_path(char* p) {
    std::string s = p ? p : "";
    SDL_free(p);
    return s;
}

const char* plat_base_path() {
    static std::string base = sdl_path(SDL_GetBasePath());
    return base.c_str();
}

const char* plat_pref_path(const char* app) {
    static std::string pref = sdl_path(SDL_GetPrefPath("", app));
    return pref.c_str();
}

bool plat_message_box(bool error, const char* title, const char* text) {
    Uint32 flags = error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_WARNING;
    return SDL_ShowSimpleMessageBox(flags, title, text, nullptr) == 0;
}

int plat_key_from_name(const char* name) { return (int)SDL_GetScancodeFromName(name); }

const char* plat_key_name(int code) {
    return code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName((SDL_Scancode)code) : "";
}

int plat_pad_button_from_name(const char* name) { return (int)SDL_GameControllerGetButtonFromString(name); }

const char* plat_pad_button_name(int button) {
    return SDL_GameControllerGetStringForButton((SDL_GameControllerButton)button);
}
