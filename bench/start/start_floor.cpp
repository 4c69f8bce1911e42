// The floor of the player's start: a program linked against SDL and Cairo that
// draws one frame of the player's default screen (750 x 1334 pixels) with a
// bar, a title and a button, writes it as a PNG and ends.
#include <SDL.h>
#include <cairo.h>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: start-floor OUT.png\n");
        return 2;
    }
    if (SDL_Init(SDL_INIT_EVENTS) != 0) return 1;
    const int width = 750, height = 1334;
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t *cr = cairo_create(surface);
    cairo_scale(cr, 2, 2);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
    cairo_rectangle(cr, 0, 0, 375, 64);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 17);
    cairo_move_to(cr, 140, 48);
    cairo_show_text(cr, "First Light");
    cairo_set_source_rgb(cr, 0, 0.48, 1);
    cairo_rectangle(cr, 20, 300, 335, 44);
    cairo_fill(cr);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, argv[1]) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    SDL_Quit();
    return ok ? 0 : 1;
}
