/*
 * Keeps a square window on the unit page for zooming and panning. Zoom and span change together by
 * factors of two, so span stays 1 / zoom, and the corner stays half a span below the centre on
 * both axes. The pans and zoom_out() limit the corner first and then let set_corner() derive the
 * centre from it.
 */
#include "ViewRect.h"

void ViewRect::init() {
    *this = ViewRect{};
}

void ViewRect::set_corner(float x, float y) {
    corner_x = x;
    corner_y = y;
    centre_x = x + span / 2;
    centre_y = y + span / 2;
}

void ViewRect::zoom_in(float x, float y) {
    zoom *= 2;
    span /= 2;
    centre_x = x;
    centre_y = y;
    corner_x = x - span / 2;
    corner_y = y - span / 2;
}

void ViewRect::zoom_out(float x, float y) {
    if (!(zoom > 1)) return;
    zoom /= 2;
    span *= 2;
    float cx = x - span / 2;
    float cy = y - span / 2;
    if (cx < 0) cx = 0;
    if (cx + span > 1) cx = 1 - span;
    if (cy < 0) cy = 0;
    if (cy + span > 1) cy = 1 - span;
    set_corner(cx, cy);
}

void ViewRect::zoom_out_centre() {
    zoom_out(centre_x, centre_y);
}

void ViewRect::pan_left() {
    // At zoom 2 the span is 0.5 and the centre lies 0.25 from the corner, so one step is 0.025.
    float x = corner_x - 0.1f * (centre_x - corner_x);
    if (x < 0) x = 0;
    set_corner(x, corner_y);
}

void ViewRect::pan_right() {
    float x = corner_x + 0.1f * (centre_x - corner_x);
    if (x + span > 1) x = 1 - span;
    set_corner(x, corner_y);
}

void ViewRect::pan_down() {
    float y = corner_y - 0.1f * (centre_y - corner_y);
    if (y < 0) y = 0;
    set_corner(corner_x, y);
}

void ViewRect::pan_up() {
    float y = corner_y + 0.1f * (centre_y - corner_y);
    if (y + span > 1) y = 1 - span;
    set_corner(corner_x, y);
}
