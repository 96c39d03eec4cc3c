// The welcome screen, shown when no game files are found: where to put
// them, a key that opens that folder, and checking again.
#include <cstdio>
#include <cstring>

#include "frontend/icon.h"
#include "frontend/picker/picker.h"
#include "frontend/picker/picker_screen.h"
#include "app/version.h"
#include "platform/platform.h"

namespace {

// ICON is the side length in pixels of each game's square icon.
constexpr int ICON = 128;
constexpr uint32_t GOOD = 0x60c060, BAD = 0xc05050, PATH_COLOUR = 0x80c0ff;

// Holds everything the screen keeps between frames: the two profiles, the two folder paths,
// pre-rendered icons, the canvas and the status line with its colour. picker_welcome uses a single
// static instance.
struct welcome_t {
    const game_profile_t* const* profiles;
    const char* folders[2];
    uint32_t icons[2][ICON * ICON];
    uint32_t px[WELCOME_W * WELCOME_H];
    char message[96];
    uint32_t message_colour;
};

// Draws text at scale 2, which is 12 pixels per character.
void text(picker_canvas_t* c, int x, int y, const char* s, uint32_t colour) {
    picker_text(c, x, y, s, (int)strlen(s), colour, 2);
}

// A path on as many lines as it needs from y; the y after it.
int path_lines(picker_canvas_t* c, int y, const char* path) {
    // At most 64 pieces of a path are drawn, each at x 64 and 22 rows apart. Anything after the
    // 64th piece is cut off.
    int starts[64], lens[64];
    int n = picker_path_pieces(path, starts, lens, 64);
    for (int i = 0; i < n; i++, y += 22) picker_text(c, 64, y, path + starts[i], lens[i], PATH_COLOUR, 2);
    return y;
}

// The whole canvas is redrawn each frame. The background comes first, then both icons
// alpha-blended at row 28 (x 260 for the first, x 412 for the second), then the fixed texts, the
// folder paths and the status line. It reads profiles[0] and profiles[1].
void draw(welcome_t* w) {
    picker_canvas_t c = {w->px, WELCOME_W, WELCOME_H};
    picker_background(&c);
    for (int i = 0; i < 2; i++)
        for (int y = 0; y < ICON; y++)
            for (int x = 0; x < ICON; x++) {
                uint32_t* dst = &w->px[(28 + y) * WELCOME_W + (i ? 412 : 260) + x];
                *dst = picker_blend(*dst, w->icons[i][y * ICON + x]);
            }
    // 21 is the title's length. Scale 3 gives 18 pixels per character.
    picker_text(&c, 211, 180, "Welcome to Fistwright", 21, 0xffc040, 3);
    text(&c, 112, 217, "Native ports of the Savage Momentum arcade games", 0x909090);
    text(&c, 40, 257, "To play, add your own copies of the game files:", 0xffffff);
    for (int i = 0; i < 2; i++) {
        const game_profile_t* g = w->profiles[i];
        char line[256];
        snprintf(line, sizeof line, "  %s: MAME's %s set (ROMs and %s)", g->title, g->set_name, g->chd_name);
        text(&c, 40, i ? 309 : 287, line, 0xb0b0b0);
    }
    text(&c, 40, 347, "Put them in this folder:", 0xffffff);
    int y = path_lines(&c, 373, w->folders[0]);
    // The second folder is shown only when it is non-null and non-empty, placed below the first
    // folder's last line.
    if (w->folders[1] && *w->folders[1]) {
        text(&c, 40, y, "or:", 0xffffff);
        path_lines(&c, y + 22, w->folders[1]);
    }
    const int len = (int)strlen(w->message);
    // The status line is centred at 12 pixels per character: a 40-character message is 480 pixels
    // wide. A message wider than the canvas gets a negative x, which picker_text clips.
    picker_text(&c, (WELCOME_W - 12 * len) / 2, 504, w->message, len, w->message_colour, 2);
    text(&c, 70, 540, "O  open the folder     Enter  check again     Esc  quit", 0x909090);
    // The project has no web page of its own: the README beside the program
    // lists the file names.
    text(&c, 34, 566, "File names: README.md", 0x606060);
}

void say(welcome_t* w, const char* message, uint32_t colour) {
    // Messages longer than 95 characters are cut to fit the 96-byte buffer.
    snprintf(w->message, sizeof w->message, "%s", message);
    w->message_colour = colour;
}

// The first folder (made when missing), else the second, in the system's
// file manager.
void open_folder(welcome_t* w) {
    // The first folder is created before anything is opened. The result isn't checked here: the
    // plat_is_dir test below decides which folder is used.
    plat_mkdir(w->folders[0]);
    char err[256];
    bool ok = false;
    // Folders are tried in order until one opens. Each failure is printed, and the next existing
    // folder is tried.
    for (const char* f : w->folders)
        if (!ok && f && *f && plat_is_dir(f)) {
            ok = plat_open_folder(f, err, sizeof err);
            if (!ok) fprintf(stderr, "welcome: %s\n", err);
        }
    if (ok)
        say(w, "Opening the folder: copy the files in, then press Enter", GOOD);
    else
        say(w, "Couldn't open it; the folder's path is shown above", BAD);
}

}  // namespace

// Returns -1 when the window can't open, 0 on quit, or else the first non-zero value check()
// returns. check is called only after Enter, keypad Enter or Space is released, or after A or
// Start is pressed on a controller.
int picker_welcome(const game_profile_t* const profiles[2], const char* first, const char* second, int (*check)()) {
    static welcome_t w;
    w.profiles = profiles;
    w.folders[0] = first;
    w.folders[1] = second;
    // w is static, so the previous call's status line is cleared here.
    w.message[0] = 0;
    for (int i = 0; i < 2; i++) icon_pixels_text(w.icons[i], ICON, profiles[i]->tag);
    picker_screen_t s;
    if (!picker_screen_open(&s, "welcome", FW_PROGRAM_NAME, WELCOME_W, WELCOME_H, WELCOME_W, WELCOME_H, false, true))
        return -1;
    int result = 0;
    bool quit = false;
    while (!result && !quit) {
        SDL_Event e;
        bool recheck = false;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
            case SDL_QUIT: quit = true; break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
                break;
            case SDL_KEYDOWN:
                if (e.key.keysym.sym == SDLK_ESCAPE) quit = true;
                if (e.key.keysym.sym == SDLK_o) open_folder(&w);
                break;
            // Enter, keypad Enter and Space act when released, while Esc and O act when pressed.
            case SDL_KEYUP:
                switch (e.key.keysym.sym) {
                case SDLK_RETURN:
                case SDLK_KP_ENTER:
                case SDLK_SPACE: recheck = true; break;
                default: break;
                }
                break;
            case SDL_CONTROLLERDEVICEADDED: picker_screen_pad_added(&s, e.cdevice.which); break;
            case SDL_CONTROLLERBUTTONDOWN:
                switch (e.cbutton.button) {
                case SDL_CONTROLLER_BUTTON_A:
                case SDL_CONTROLLER_BUTTON_START: recheck = true; break;
                case SDL_CONTROLLER_BUTTON_B:
                case SDL_CONTROLLER_BUTTON_BACK: quit = true; break;
                default: break;
                }
                break;
            default: break;
            }
        }
        // A quit in the same batch of events skips the recheck.
        if (recheck && !quit) {
            result = check();
            if (!result) say(&w, "Still no game files there: check the folder and the file names", BAD);
        }
        draw(&w);
        picker_screen_present(&s, w.px);
        SDL_Delay(30);
    }
    picker_screen_close(&s);
    // When quit is set, 0 is returned whatever check gave.
    return quit ? 0 : result;
}
