/*
 * Paints the pictures of the About box in code and places the box and its text. The constructor
 * builds both bitmaps once, sizes the dialog to the background and shows it; each paint then moves
 * it to the middle of the parent, draws the background, the logo over it and the two text lines on
 * top. The measured positions are stored in the members as the paint goes along. Both pictures
 * share one mask colour, which marks the pixels left transparent.
 */
#include "About.h"

#include <wx/dcclient.h>
#include <wx/font.h>
#include <wx/image.h>

#include <cmath>

#include "MainCommands.h"
#include "host/GlobalData.h"

namespace {

/// The fonts, made on the first paint of the process and kept for its
/// lifetime (a second box shares them).
wxFont* title_font = nullptr;
wxFont* text_font = nullptr;

// title_font doubles as the sign that both fonts exist, so the two must be created together.
void make_fonts() {
    if (title_font) return;
    title_font = new wxFont(10, wxFONTFAMILY_ROMAN, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_BOLD);
    // The pixel height replaces the 10 points given above; a width of 0 leaves the width to the
    // font.
    title_font->SetPixelSize(wxSize(0, 36));
    text_font = new wxFont(10, wxFONTFAMILY_ROMAN, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_BOLD);
    text_font->SetPixelSize(wxSize(0, 16));
}

// The colour that the pictures' masks make transparent.
constexpr unsigned char mask_r = 255, mask_g = 0, mask_b = 255;

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(About, wxDialog)
    EVT_PAINT(About::paint_evt)
    EVT_LEFT_DOWN(About::mouse_evt)
wxEND_EVENT_TABLE()
// clang-format on

wxBitmap About::background_picture() {
    // A pale vertical gradient with a band of soft waves; the corners are
    // masked off so the box reads as a rounded card.
    constexpr int w = 480, h = 200, r = 12;
    wxImage image(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Runs from 0 in the top row to 1 in the bottom row, so red falls from 235 to 195 and
            // green from 240 to 210.
            const double t = static_cast<double>(y) / (h - 1);
            const double wave = 0.5 + 0.5 * std::sin(x * 0.035 + 3.0 * std::sin(y * 0.02));
            // The band begins at row 151 and its lower edge follows the wave, at most 20 rows
            // below 150.
            const bool band = y > 150 && y < 150 + 20 * wave;
            unsigned char red = static_cast<unsigned char>(235 - 40 * t);
            unsigned char green = static_cast<unsigned char>(240 - 30 * t);
            unsigned char blue = 250;
            if (band) {
                red = static_cast<unsigned char>(120 + 40 * wave);
                green = static_cast<unsigned char>(160 + 30 * wave);
                blue = 220;
            }
            // (cx, cy) is the nearest point of the inner rectangle that lies 12 pixels in from the
            // edges, so only corner pixels can be further than r from it. Pixel (0, 0) gives 144 +
            // 144 = 288, above 144, and is masked; pixel (0, 100) gives exactly 144 and is kept.
            const int cx = x < r ? r : (x >= w - r ? w - r - 1 : x);
            const int cy = y < r ? r : (y >= h - r ? h - r - 1 : y);
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) {
                red = mask_r, green = mask_g, blue = mask_b;
            }
            image.SetRGB(x, y, red, green, blue);
        }
    }
    // The mask has to be set before the conversion, because the bitmap takes its transparency from
    // the image.
    image.SetMaskColour(mask_r, mask_g, mask_b);
    return wxBitmap(image);
}

wxBitmap About::logo_picture() {
    // A disc shaded from the top left with a triangular mesh cut into it.
    constexpr int n = 80;
    wxImage image(n, n);
    const double c = (n - 1) / 2.0, radius = 38.0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const double dx = x - c, dy = y - c;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d > radius) {
                image.SetRGB(x, y, mask_r, mask_g, mask_b);
                continue;
            }
            // Brightness falls along the diagonal from top left to bottom right: dx + dy = 0 gives
            // 0.55 + 0.45 * 0.5 = 0.775, and smaller sums give more light.
            const double light = 0.55 + 0.45 * (1.0 - (dx + dy + 2 * radius) / (4 * radius));
            // x - y can go down to -79, and % would then give a negative remainder. Adding 160, a
            // multiple of 16, keeps the value positive without shifting the pattern.
            const int gx = (x + y) % 16, gy = (x - y + 160) % 16;
            const bool line = gx == 0 || gy == 0 || y % 16 == 0;
            const auto shade = [&](double v) {
                return static_cast<unsigned char>(std::lround(std::fmin(255.0, v * light)));
            };
            if (line) {
                image.SetRGB(x, y, shade(250), shade(250), shade(255));
            } else {
                image.SetRGB(x, y, shade(40), shade(90), shade(200));
            }
        }
    }
    image.SetMaskColour(mask_r, mask_g, mask_b);
    return wxBitmap(image);
}

About::About(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE,
               "dialog") {
    // The parent is used without a test, so it must not be null here.
    parent->GetClientSize(&reference_width, &reference_height);
    background = background_picture();
    background_width = background.GetWidth();
    background_height = background.GetHeight();
    place_x = centred_start(reference_width, background_width);
    place_y = centred_start(reference_height, background_height);
    // The size comes from the background bitmap, so that has to be built first.
    SetSize(place_x, place_y, background_width, background_height);
    logo = logo_picture();
    logo_width = logo.GetWidth();
    logo_height = logo.GetHeight();
    Show();
}

About::~About() = default;

void About::mouse_evt(wxMouseEvent&) {
    // The dialog is hidden, not destroyed, so the same object can be shown again.
    Show(false);
}

void About::paint_evt(wxPaintEvent&) {
    wxWindow* parent = GetParent();
    if (parent) {
        // Read again at each paint, so the box follows a main window that was moved or resized
        // since.
        parent->GetPosition(&place_x, &place_y);
        parent->GetSize(&reference_width, &reference_height);
        Move(centred_start(reference_width, background_width, place_x),
             centred_start(reference_height, background_height, place_y));
    }
    wxPaintDC dc(this);
    make_fonts();
    dc.DrawBitmap(background, 0, 0, true);
    dc.DrawBitmap(logo, 20, 14, true);

    const GlobalData& settings = global_data();
    const wxString title = wxString::FromUTF8(settings.title_and_version.c_str());
    const wxString build = wxString::FromUTF8(settings.build_line.c_str());
    wxCoord w = 0, h = 0;
    // The font must be set before measuring, since the extent is that of the context's current
    // font; the width is what centres the line.
    dc.SetFont(*title_font);
    dc.GetTextExtent(title, &w, &h);
    title_width = w;
    title_x = about_text_x(background_width, w);
    title_y = about_title_y(background_height);
    dc.DrawText(title, title_x, title_y);
    dc.SetFont(*text_font);
    dc.GetTextExtent(build, &w, &h);
    build_width = w;
    build_x = about_text_x(background_width, w);
    build_y = about_build_y(background_height);
    dc.DrawText(build, build_x, build_y);
}
