// The game picker: two cards, chosen with the keyboard, the mouse or a
// controller, shown when both games are installed and none was named.
#include "frontend/picker/picker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/icon.h"
#include "frontend/osd.h"
#include "frontend/input/pad.h"
#include "frontend/picker/picker_screen.h"
#include "app/main.h"
#include "app/version.h"

namespace {

constexpr int ICON = 128;
// ICON_X and ICON_Y are in canvas pixels (640 x 480), while CARD_CX is in overlay pixels, because
// draw maps each overlay pixel onto a 2 x 2 canvas block.
constexpr int ICON_X[2] = {96, 416}, ICON_Y = 110;
constexpr int CARD_CX[2] = {80, 240};  // card centres in overlay pixels
// A left-stick X value beyond this magnitude counts as a push; at or below it, the stick re-arms.
constexpr int STICK_PUSH = 16000;

// picker_choose keeps its one instance static, so these pixel arrays are not on the stack.
struct picker_t {
    const game_profile_t* const* profiles;
    bool installed[2];
    // This records which versions picker_version_there found for each game; it feeds
    // picker_state_line.
    bool present[2][GAME_VERSIONS];
    int selected;
    uint32_t icons[2][ICON * ICON];
    uint32_t canvas[PICKER_W * PICKER_H];
    uint32_t ov[OSD_W * OSD_H];
    pad_prompt_t prompt;
};

// Text centred on cx at 3 overlay pixels per character.
void centred(uint32_t* ov, int cx, int y, const char* text, uint32_t colour) {
    // Half of the 6-pixel character width centres the text: "ABC" at cx 80 starts at x 71.
    osd_text(ov, cx - 3 * (int)strlen(text), y, text, colour);
}

void draw_card(picker_t* p, int i) {
    picker_canvas_t c = {p->canvas, PICKER_W, PICKER_H};
    const bool sel = p->selected == i;
    for (int y = 0; y < ICON; y++)
        for (int x = 0; x < ICON; x++) {
            uint32_t src = p->icons[i][y * ICON + x];
            // An uninstalled game's icon is darkened to a quarter.
            if (!p->installed[i]) src = (src & 0xff000000u) | (src >> 2 & 0x3f3f3f);
            uint32_t* dst = &c.px[(ICON_Y + y) * PICKER_W + ICON_X[i] + x];
            *dst = picker_blend(*dst, src);
        }
    // The ring lies between 4 and 8 pixels outside the icon and is written directly, not blended.
    if (sel)
        for (int y = ICON_Y - 8; y < ICON_Y + ICON + 8; y++)
            for (int x = ICON_X[i] - 8; x < ICON_X[i] + ICON + 8; x++) {
                const bool inner = x >= ICON_X[i] - 4 && x < ICON_X[i] + ICON + 4 && y >= ICON_Y - 4 &&
                                   y < ICON_Y + ICON + 4;
                if (!inner) c.px[y * PICKER_W + x] = 0xd0a030;
            }
    const game_profile_t* g = p->profiles[i];
    // Overlay rows 131 to 151 double to canvas rows 262 to 302, below the ring, which ends at
    // canvas row 246.
    centred(p->ov, CARD_CX[i], 131, g->title, sel ? 0xffffff : 0xa0a0a0);
    centred(p->ov, CARD_CX[i], 141, g->app_name, sel ? 0xffc040 : 0x806020);
    char state[128];
    picker_state_line(g, p->present[i], state, sizeof state);
    centred(p->ov, CARD_CX[i], 151, state, p->installed[i] ? 0x60c060 : 0xc05050);
}

void draw(picker_t* p) {
    picker_canvas_t c = {p->canvas, PICKER_W, PICKER_H};
    // The whole screen is rebuilt on each call: background, cleared overlay, cards, texts, then
    // the overlay is blended over the canvas.
    picker_background(&c);
    osd_clear(p->ov);
    osd_text(p->ov, 130, 20, "FISTWRIGHT", 0xffc040);
    osd_text(p->ov, 121, 31, "CHOOSE A GAME", 0x909090);
    for (int i = 0; i < 2; i++) draw_card(p, i);
    char hint[96], footer[128];
    // pad_prompt_footer supplies the START and QUIT button names, which follow the controller used
    // last.
    pad_prompt_footer(&p->prompt, PAD_LABEL_AUTO, "START", "QUIT", hint, sizeof hint);
    snprintf(footer, sizeof footer, "LEFT/RIGHT CHOOSE   %s", hint);
    centred(p->ov, OSD_W / 2, 200, footer, 0x808080);
    if (!p->installed[0] || !p->installed[1])
        osd_text(p->ov, 16, 212, "A GAME'S FILES GO IN THE RUN FOLDER (SEE README)", 0x606060);
    centred(p->ov, OSD_W / 2, 226, "PROGRAM VERSION " FW_VERSION, 0x505050);
    for (int y = 0; y < PICKER_H; y++)
        for (int x = 0; x < PICKER_W; x++) {
            uint32_t* dst = &p->canvas[y * PICKER_W + x];
            *dst = picker_blend(*dst, p->ov[(y / 2) * OSD_W + x / 2]);
        }
}

// Switches to the other game when it is installed too.
void step(picker_t* p) {
    // With only one game installed, the selection never moves, so step never selects an
    // uninstalled game.
    if (p->installed[0] && p->installed[1]) p->selected ^= 1;
}

// The canvas point under a window point (the canvas scales with the window).
int card_under(picker_screen_t* s, int x, int y) {
    float lx, ly;
    // The window point is mapped through the renderer's logical size, so the card hit test works
    // at any window size; picker_card_at gives -1 off the cards.
    SDL_RenderWindowToLogical(s->renderer, x, y, &lx, &ly);
    return picker_card_at((int)lx, (int)ly);
}

}  // namespace

const game_profile_t* picker_choose(const game_profile_t* const profiles[2], const bool installed[2],
                                    int remembered) {
    static picker_t p;
    p.profiles = profiles;
    for (int i = 0; i < 2; i++) {
        p.installed[i] = installed[i];
        for (int v = 0; v < game_version_count(profiles[i]); v++) p.present[i][v] = picker_version_there(profiles[i], v);
        icon_pixels_text(p.icons[i], ICON, profiles[i]->tag);
    }
    // remembered is masked to 0 or 1; if that game is not installed, the other is preselected.
    // Remembered 1 with installed {true, false} gives 0.
    p.selected = installed[remembered & 1] ? remembered & 1 : (remembered & 1) ^ 1;
    pad_prompt_init(&p.prompt);
    picker_screen_t s;
    // Without a window to choose in, the game chosen last time starts.
    if (!picker_screen_open(&s, "picker", FW_PROGRAM_NAME, PICKER_W, PICKER_H, PICKER_W, PICKER_H, true, true))
        return profiles[p.selected];
    int chosen = -1;
    // stick_armed starts true, so the first push past STICK_PUSH steps once.
    bool quit = false, stick_armed = true;
    while (chosen < 0 && !quit) {
        SDL_Event e;
        int confirm = -1;  // the game a confirming input asks for
        while (SDL_PollEvent(&e)) {
            // The prompt sees every event first, so the footer names the controller used last.
            pad_prompt_event(&p.prompt, &e);
            switch (e.type) {
            case SDL_QUIT: quit = true; break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
                break;
            case SDL_KEYDOWN:
                switch (e.key.keysym.sym) {
                case SDLK_LEFT:
                case SDLK_RIGHT:
                case SDLK_a:
                case SDLK_d: step(&p); break;
                case SDLK_ESCAPE: quit = true; break;
                default: break;
                }
                break;
            case SDL_KEYUP:
                // On release, so a key held as the picker opens chooses nothing.
                switch (e.key.keysym.sym) {
                case SDLK_RETURN:
                case SDLK_KP_ENTER:
                case SDLK_SPACE: confirm = p.selected; break;
                // 1 and 2 ask for a game directly; the check below ignores them unless that game
                // is installed.
                case SDLK_1: confirm = 0; break;
                case SDLK_2: confirm = 1; break;
                default: break;
                }
                break;
            case SDL_MOUSEMOTION: {
                int card = card_under(&s, e.motion.x, e.motion.y);
                // Hovering selects only an installed card; a left click on either card also asks
                // to confirm it.
                if (card >= 0 && p.installed[card]) p.selected = card;
                break;
            }
            case SDL_MOUSEBUTTONDOWN: {
                int card = card_under(&s, e.button.x, e.button.y);
                if (card >= 0 && p.installed[card]) p.selected = card;
                if (card >= 0 && e.button.button == SDL_BUTTON_LEFT) confirm = card;
                break;
            }
            // Controllers plugged in while the picker is open are passed to
            // picker_screen_pad_added.
            case SDL_CONTROLLERDEVICEADDED: picker_screen_pad_added(&s, e.cdevice.which); break;
            case SDL_CONTROLLERBUTTONDOWN:
                switch (e.cbutton.button) {
                case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
                case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: step(&p); break;
                case SDL_CONTROLLER_BUTTON_A:
                case SDL_CONTROLLER_BUTTON_START: confirm = p.selected; break;
                case SDL_CONTROLLER_BUTTON_B:
                case SDL_CONTROLLER_BUTTON_BACK: quit = true; break;
                default: break;
                }
                break;
            case SDL_CONTROLLERAXISMOTION:
                if (e.caxis.axis != SDL_CONTROLLER_AXIS_LEFTX) break;
                // One step per push: the stick re-arms once it is back near the middle.
                if (abs(e.caxis.value) <= STICK_PUSH)
                    stick_armed = true;
                else if (stick_armed) {
                    stick_armed = false;
                    step(&p);
                }
                break;
            default: break;
            }
            // A confirm counts only for an installed game. It stops polling and leaves later
            // events queued; the frame is still drawn once before the outer loop ends.
            if (confirm >= 0 && p.installed[confirm]) {
                p.selected = chosen = confirm;
                break;
            }
            // This clears a rejected confirm so it does not carry over to the next event.
            confirm = -1;
            if (quit) break;
        }
        draw(&p);
        picker_screen_present(&s, p.canvas);
        SDL_Delay(10);
    }
    picker_screen_close(&s);
    // The result is null only when the user quit without confirming an installed game.
    return chosen >= 0 ? profiles[chosen] : nullptr;
}
