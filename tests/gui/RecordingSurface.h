/*
 * Turns drawing calls into formatted text lines in one shared list, so a test can check a drawing
 * as strings instead of pixels. The overrides format their arguments and pass the line to a
 * private helper that stores it as UTF-8; polylines and polygons share a second helper that
 * shortens their point lists. Measuring text is the exception: it computes an answer and leaves
 * the list unchanged.
 */
#pragma once
// A drawing surface that writes each call as one text line, with a fixed
// text measure (8 pixels a character, 12 high), so that replays compare as
// texts.
#include <string>
#include <vector>

#include <wx/string.h>

#include "DrawSurface.h"

class RecordingSurface : public DrawSurface {
public:
    std::vector<std::string> calls;

    void pen(RGBColor c, int width, int style) override {
        add(wxString::Format("pen %d,%d,%d w=%d s=%d", c.r, c.g, c.b, width, style));
    }
    void fill_brush(RGBColor c) override { add(wxString::Format("fill %d,%d,%d", c.r, c.g, c.b)); }
    void outline_brush() override { add("outline"); }
    void clip(int x, int y, int w, int h) override {
        add(wxString::Format("clip %d %d %d %d", x, y, w, h));
    }
    void unclip() override { add("unclip"); }
    void line(int x1, int y1, int x2, int y2) override {
        add(wxString::Format("line %d %d %d %d", x1, y1, x2, y2));
    }
    void rectangle(int x, int y, int w, int h) override {
        add(wxString::Format("rect %d %d %d %d", x, y, w, h));
    }
    void polyline(const std::vector<SurfacePoint>& p) override { add(points("polyline", p)); }
    void polygon(const std::vector<SurfacePoint>& p) override { add(points("polygon", p)); }
    void font(int family, bool italic, bool bold, int h) override {
        add(wxString::Format("font %d %d %d %d", family, italic, bold, h));
    }
    // The width counts bytes, not letters: "abc" measures 24 by 12, and a letter of two UTF-8
    // bytes measures 16 wide.
    void text_extent(const std::string& text, int& w, int& h) override {
        w = 8 * static_cast<int>(text.size());
        h = 12;
    }
    void text(const std::string& text, int x, int y, bool rotated, double angle) override {
        add(wxString::Format("text '%s' %d %d %d %g", text.c_str(), x, y, rotated, angle));
    }
    void text_colour(RGBColor c, bool opaque) override {
        add(wxString::Format("textcolour %d,%d,%d %d", c.r, c.g, c.b, opaque));
    }
    void gl_begin(int mode) override { add(wxString::Format("glBegin %d", mode)); }
    void gl_end() override { add("glEnd"); }
    // %g keeps six significant digits, so 0.1f is recorded as 0.1 without the tail of its widening
    // to double.
    void gl_line_width(float w) override { add(wxString::Format("glLineWidth %g", w)); }
    void gl_colour4(float r, float g, float b, float a) override {
        add(wxString::Format("glColor4f %g %g %g %g", r, g, b, a));
    }
    void gl_colour3(uint8_t r, uint8_t g, uint8_t b) override {
        add(wxString::Format("glColor3ub %d %d %d", r, g, b));
    }
    void gl_vertex(float x, float y, float z) override {
        add(wxString::Format("glVertex3f %g %g %g", x, y, z));
    }

    /// The recorded lines that start with `prefix`.
    std::vector<std::string> with(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& c : calls) {
            // Searching backwards from position 0 can match only at the start. The prefix "text"
            // therefore also picks up "textcolour" lines, while "text '" selects the drawn texts
            // alone; an empty prefix returns everything.
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        }
        return out;
    }

private:
    void add(const wxString& line) { calls.push_back(line.utf8_string()); }
    static wxString points(const char* name, const std::vector<SurfacePoint>& p) {
        wxString s = wxString::Format("%s %zu", name, p.size());
        // Five points (0,0) to (4,0) give "polyline 5 0,0 1,0 2,0 3,0 .. 4,0". In longer lists the
        // points between the fourth and the last do not show, so a difference there goes
        // unnoticed.
        for (size_t k = 0; k < p.size() && k < 4; ++k)
            s += wxString::Format(" %d,%d", p[k].x, p[k].y);
        // back() needs at least one point, so an empty list ends after its count of 0.
        if (!p.empty()) s += wxString::Format(" .. %d,%d", p.back().x, p.back().y);
        return s;
    }
};
