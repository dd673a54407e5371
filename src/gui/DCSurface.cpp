/*
 * Carries out the drawing calls of a display-list player on a wxDC, and its gl_ calls in the
 * OpenGL context current on the calling thread. Pen, brush, font, clipping and text colour are
 * state: a call sets them on the context and they hold for what is drawn next, until set again.
 * The destructor takes the pen, brush and font off the context again, so the context has to be
 * alive at that point.
 */
#include "DrawSurface.h"

#include <GL/gl.h>

#include <wx/brush.h>

namespace {

wxColour colour_of(RGBColor c) {
    return wxColour(c.r, c.g, c.b, 255);
}

wxPenStyle pen_style(int style) {
    switch (style) {
        case surface_long_dash:
            return wxPENSTYLE_LONG_DASH;
        case surface_short_dash:
            return wxPENSTYLE_SHORT_DASH;
        case surface_dot_dash:
            return wxPENSTYLE_DOT_DASH;
        // Solid also serves for numbers outside the enumeration.
        default:
            return wxPENSTYLE_SOLID;
    }
}

}  // namespace

DCSurface::DCSurface(wxDC& dc)
    : dc_(dc), fill_(*wxBLACK, wxBRUSHSTYLE_SOLID), outline_(*wxBLACK, wxBRUSHSTYLE_TRANSPARENT) {}

DCSurface::~DCSurface() {
    // The context keeps no pointer to what this surface made.
    dc_.SetPen(wxNullPen);
    // The null objects make the context drop the current brush and font, as with the pen above,
    // before the members are destroyed.
    dc_.SetBrush(wxNullBrush);
    dc_.SetFont(wxNullFont);
}

void DCSurface::pen(RGBColor colour, int width, int style) {
    pen_ = wxPen(colour_of(colour), width, pen_style(style));
    dc_.SetPen(pen_);
}

void DCSurface::fill_brush(RGBColor colour) {
    fill_ = wxBrush(colour_of(colour), wxBRUSHSTYLE_SOLID);
    dc_.SetBrush(fill_);
}

void DCSurface::outline_brush() {
    dc_.SetBrush(outline_);
}

void DCSurface::clip(int x, int y, int width, int height) {
    // wxDC intersects a new clipping region with the one in force, so without this reset
    // successive clips could only shrink the visible area.
    dc_.DestroyClippingRegion();
    dc_.SetClippingRegion(x, y, width, height);
}

void DCSurface::unclip() {
    dc_.DestroyClippingRegion();
}

void DCSurface::line(int x1, int y1, int x2, int y2) {
    dc_.DrawLine(x1, y1, x2, y2);
}

void DCSurface::rectangle(int x, int y, int width, int height) {
    dc_.DrawRectangle(x, y, width, height);
}

void DCSurface::polyline(const std::vector<SurfacePoint>& points) {
    // The work vector is kept between calls: clear() leaves its capacity, so later outlines rarely
    // need to allocate. Its contents are good for one call.
    work_.clear();
    for (const SurfacePoint& p : points) work_.emplace_back(p.x, p.y);
    dc_.DrawLines(static_cast<int>(work_.size()), work_.data());
}

void DCSurface::polygon(const std::vector<SurfacePoint>& points) {
    work_.clear();
    for (const SurfacePoint& p : points) work_.emplace_back(p.x, p.y);
    dc_.DrawPolygon(static_cast<int>(work_.size()), work_.data(), 0, 0, wxODDEVEN_RULE);
}

void DCSurface::font(int family, bool italic, bool bold, int pixel_height) {
    const wxFontFamily families[3] = {wxFONTFAMILY_SWISS, wxFONTFAMILY_ROMAN,
                                      wxFONTFAMILY_TELETYPE};
    font_ =
        wxFont(10, families[family >= 0 && family <= 2 ? family : 0],
               italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL,
               bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL, false, "", wxFONTENCODING_DEFAULT);
    // Overrides the 10 points of the constructor, which are just a starting value; the font must
    // be given to the context after this.
    font_.SetPixelSize(wxSize(0, pixel_height));
    dc_.SetFont(font_);
}

void DCSurface::text_extent(const std::string& text, int& width, int& height) {
    wxCoord w = 0, h = 0;
    // Converted in the same way as in text(), so the size measured is that of the string drawn.
    dc_.GetTextExtent(wxString(text.c_str(), wxConvLocal), &w, &h);
    width = w;
    height = h;
}

void DCSurface::text(const std::string& text, int x, int y, bool rotated, double angle) {
    const wxString s(text.c_str(), wxConvLocal);
    if (rotated) {
        dc_.DrawRotatedText(s, x, y, angle);
    } else {
        dc_.DrawText(s, x, y);
    }
}

void DCSurface::text_colour(RGBColor colour, bool opaque) {
    dc_.SetTextForeground(colour_of(colour));
    // The solid mode fills the box behind the letters with the context's text background colour,
    // which is not set here.
    dc_.SetBackgroundMode(opaque ? wxBRUSHSTYLE_SOLID : wxBRUSHSTYLE_TRANSPARENT);
}

// Vertices count only between gl_begin() and gl_end(), and the pairs cannot be nested. Colours may
// change inside a pair, but OpenGL rejects a line width set there, so gl_line_width() has to come
// before it.
void DCSurface::gl_begin(int mode) {
    glBegin(static_cast<GLenum>(mode));
}

void DCSurface::gl_end() {
    glEnd();
}

void DCSurface::gl_line_width(float width) {
    glLineWidth(width);
}

void DCSurface::gl_colour4(float r, float g, float b, float a) {
    glColor4f(r, g, b, a);
}

void DCSurface::gl_colour3(uint8_t r, uint8_t g, uint8_t b) {
    glColor3ub(r, g, b);
}

void DCSurface::gl_vertex(float x, float y, float z) {
    glVertex3f(x, y, z);
}
