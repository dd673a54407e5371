/*
 * Draws a page's data list in 3-D and lets the user turn, move and scale the view. Keys, drags,
 * the wheel and the spin timer change the camera fields or the spin and then force a repaint.
 * OnPaint calls render, which rebuilds the projection and camera for each frame from those fields
 * and the page's bounding box, then replays the list. The OpenGL context is made late, once the
 * canvas is on screen and has had a paint event; until then make_current returns false.
 */
#include "GLCanvas.h"

#include <cmath>

#include <GL/gl.h>
#include <GL/glu.h>

#include <wx/dcclient.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "PageList.h"
#include "PlotWindow.h"
#include "WPlayList.h"
#include "DrawList.h"
#include "runtime/RTException.h"
#include "toolkit/DBounds.h"

namespace {

/// Leaves the OpenGL state as a paint found it after a replay stopped part
/// way: outside any begin, the model-view stack back to its base, and the
/// view cleared, so that the next paint starts afresh.
void abandon_frame() {
    // This has to come first, because glGetError and the matrix calls are not allowed between
    // glBegin and glEnd.
    glEnd();  // an error flag only when no begin was open
    // Bounded: some drivers report an error for ever without a context.
    for (int k = 0; k < 16 && glGetError() != GL_NO_ERROR; ++k) {
    }
    glMatrixMode(GL_MODELVIEW);
    // Starting from 1 means that a failed query pops nothing; a depth of 3 gives two pops. The
    // projection matrix needs no such care, as render loads it afresh.
    GLint depth = 1;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    for (; depth > 1; --depth) glPopMatrix();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

const int* canvas_attributes() {
    // Names and minimum values take turns, except that WX_GL_RGBA and WX_GL_DOUBLEBUFFER stand
    // alone, and 0 ends the list. SwapBuffers in OnPaint relies on the double buffering.
    static const int attributes[] = {WX_GL_RGBA, WX_GL_MIN_RED,      1, WX_GL_MIN_GREEN,
                                     1,          WX_GL_MIN_BLUE,     1, WX_GL_DEPTH_SIZE,
                                     1,          WX_GL_DOUBLEBUFFER, 0};
    return attributes;
}

/// The mouse position of the last event with the left button down, shared
/// by every canvas: a drag continues from where any canvas last saw it.
wxPoint& last_mouse() {
    static wxPoint at(0, 0);
    return at;
}

}  // namespace

// ---------------------------------------------------------------------------
// Camera arithmetic.

namespace glcamera {

DBounds view_box(const DBounds& given) {
    DBounds box = given;
    // One inverted axis is enough to replace the whole box by the unit cube, while a flat box with
    // min equal to max is kept.
    if (box.min.x > box.max.x || box.min.y > box.max.y || box.min.z > box.max.z) {
        box.min = DPoint3{0, 0, 0};
        box.max = DPoint3{1, 1, 1};
    }
    box.update();
    return box;
}

GLProjection projection(const DBounds& given) {
    const DBounds box = view_box(given);
    GLProjection p;
    // A box with largest size 4 and maximum z 1 puts the eye at 9, the near plane at 4.5 and the
    // far plane at 450.
    p.eye = static_cast<float>(2 * box.largest + box.max.z);
    p.near_plane = 0.5f * p.eye;
    p.far_plane = 50.0f * p.eye;
    return p;
}

float reduce_angle(float degrees) {
    // fmod keeps the sign of its argument, so a full turn is added first: -1 gives 359, and 362
    // gives 2. This covers inputs down to -360.
    return std::fmod(360.0f + degrees, 360.0f);
}

KeyAction key_action(int code, bool ctrl, bool alt, bool shift) {
    if (ctrl) return KeyAction::pass;
    if (alt) {
        return code == 'S' || code == 's' || code == 'T' || code == 't' ? KeyAction::repaint
                                                                        : KeyAction::pass;
    }
    // Key-down events report letters in upper case whether or not Shift is held, so one case for
    // each letter is enough.
    switch (code) {
        case 'U':
            return KeyAction::yaw_down;
        case 'D':
            return KeyAction::yaw_up;
        case 'L':
            return KeyAction::pitch_down;
        case 'R':
            return KeyAction::pitch_up;
        case 'Z':
            return KeyAction::zoom_in;
        case 'M':
            return KeyAction::zoom_out;
        case '0':
            return shift ? KeyAction::pan_reset : KeyAction::zoom_reset;
        case WXK_LEFT:
        case WXK_NUMPAD_LEFT:
            return KeyAction::pan_left;
        case WXK_RIGHT:
        case WXK_NUMPAD_RIGHT:
            return KeyAction::pan_right;
        case WXK_UP:
        case WXK_NUMPAD_UP:
            return KeyAction::pan_up;
        case WXK_DOWN:
        case WXK_NUMPAD_DOWN:
            return KeyAction::pan_down;
        case WXK_SPACE:
        case WXK_ESCAPE:
            return KeyAction::spin_toggle;
        case ',':
            return KeyAction::spin_slower;
        case '.':
            return KeyAction::spin_faster;
        default:
            return KeyAction::pass;
    }
}

float slower(float interval_ms) {
    const float next = interval_ms * 1.2f;
    return next > 1000 ? 1000 : next;
}

float faster(float interval_ms) {
    const float next = interval_ms / 1.2f;
    // The floor keeps the interval at 1 or more after OnKeyDown cuts it to a whole number for the
    // timer.
    return next < 1 ? 1 : next;
}

}  // namespace glcamera

// ---------------------------------------------------------------------------
// The context.

GLContext::GLContext(wxGLCanvas* canvas) : wxGLContext(canvas, nullptr) {}

bool GLContext::make_current_on(wxGLCanvas* canvas) {
    // A failed attempt leaves set_up_ alone, so the state is still set up on the first success,
    // when the context is current and setup can issue OpenGL calls.
    if (!IsOK() || !canvas->IsShownOnScreen() || !SetCurrent(*canvas)) return false;
    if (!set_up_) {
        set_up_ = true;
        setup();
    }
    return true;
}

void GLContext::setup() {
    glClearColor(1, 1, 1, 1);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LINE_SMOOTH);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1, 1, -1, 1, 3, 25);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const GLfloat ambient[] = {0.3f, 0.3f, 0.3f, 1};
    const GLfloat diffuse[] = {1, 1, 1, 1};
    // The fourth component of 0 makes this a direction along z and not a point. OpenGL transforms
    // it by the model-view matrix in force at the call, so the identity must be loaded before.
    const GLfloat position[] = {0, 0, 200, 0};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glEnable(GL_LIGHT0);
    const GLfloat model_ambient[] = {1, 1, 1, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, model_ambient);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    // Pages carry their vertex colours: no op of theirs turns lighting on.
    glDisable(GL_LIGHTING);
    const GLfloat specular[] = {0.2f, 0.2f, 0.2f, 1};
    const GLfloat material[] = {0.5f, 0.5f, 0.5f, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material);
    CheckGLError();
}

void CheckGLError() {
    GLenum previous = GL_NO_ERROR;
    for (;;) {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR) return;
        // Each glGetError call clears the flag it returns, so different errors are logged one by
        // one, and the loop gives up on the same code twice in a row.
        if (error == previous) {
            // Some drivers keep returning one error: do not loop forever.
            wxLogError("OpenGL error state couldn't be reset.");
            return;
        }
        wxLogError("OpenGL error %d", static_cast<int>(error));
        previous = error;
    }
}

// ---------------------------------------------------------------------------
// The canvas.

// clang-format off
wxBEGIN_EVENT_TABLE(GLCanvas, wxGLCanvas)
    EVT_SIZE(GLCanvas::OnSize)
    EVT_PAINT(GLCanvas::OnPaint)
    EVT_KEY_DOWN(GLCanvas::OnKeyDown)
    EVT_MOUSE_EVENTS(GLCanvas::OnMouse)
    EVT_MOUSEWHEEL(GLCanvas::OnWheel)
    EVT_RIGHT_UP(GLCanvas::OnRightUp)
    EVT_LEFT_DCLICK(GLCanvas::OnDoubleClick)
    EVT_TIMER(GLCanvas::spin_timer_id, GLCanvas::OnSpin)
wxEND_EVENT_TABLE()
    // clang-format on

    GLCanvas::GLCanvas(PlotWindow* parent, wxWindowID id)
    : wxGLCanvas(parent, id, canvas_attributes(), wxDefaultPosition, wxDefaultSize,
                 wxCLIP_CHILDREN | wxFULL_REPAINT_ON_RESIZE, "GLCanvas"),
      spin_timer(this, spin_timer_id),
      window_(parent) {
    Hide();
}

GLCanvas::~GLCanvas() {
    spin_timer.Stop();
    delete context_;
}

bool GLCanvas::make_current() {
    // The window's drawable is complete only once the toolkit has drawn it:
    // a context first made current before stays unreadable (pictures and
    // printouts of the view come out empty) with Mesa's software driver.
    if (!context_ && IsShownOnScreen() && painted_) context_ = new GLContext(this);
    return context_ && context_->make_current_on(this);
}

void GLCanvas::zoom(int n) {
    // With 0 neither loop runs; otherwise just one does, so 2 multiplies the factor by 1.21 and -1
    // divides it by 1.1.
    if (n == 0) zoom_factor = default_zoom;
    for (int i = 0; i < n; ++i) zoom_factor *= 1.1f;
    for (int i = 0; i < -n; ++i) zoom_factor /= 1.1f;
    repaint();
}

void GLCanvas::repaint() {
    Refresh(false);
    Update();
}

bool GLCanvas::render(wxDC& dc) {
    PageList* page = window_->page();
    if (!page || !make_current()) return false;
    const wxSize size = GetClientSize();
    glViewport(0, 0, size.x, size.y);
    DBounds read;
    read.reset();
    WPlayList player(size.x, size.y, window_->page_tag, window_->line_factor);
    WPlayList::glboundbox(page->DataList, read);
    const DBounds box = glcamera::view_box(read);
    const GLProjection view = glcamera::projection(box);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(50, 1, view.near_plane, view.far_plane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0, 0, view.eye, 0, 0, 0, 0, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    // OpenGL applies the last of these calls to the vertices first: the box's centre moves to the
    // origin, then come scale, pitch, yaw and finally pan. Turning and scaling are therefore about
    // the centre, and a pan step is the same at any zoom. The minus turns pan_y, which grows
    // downward like mouse y, into OpenGL's upward y.
    glTranslatef(pan_x, -pan_y, 0);
    // The event handlers add to the angles without range checks, as each frame brings them back
    // here: a spin step from 358 reaches 362 and becomes 2.
    yaw = glcamera::reduce_angle(yaw);
    pitch = glcamera::reduce_angle(pitch);
    glRotatef(yaw, 0, 1, 0);
    glRotatef(pitch, 1, 0, 0);
    glScalef(zoom_factor, zoom_factor, zoom_factor);
    glTranslatef(static_cast<float>(-box.centre.x), static_cast<float>(-box.centre.y),
                 static_cast<float>(-box.centre.z));
    player.replay(page->DataList, dc, false);
    glPopMatrix();
    glFlush();
    return true;
}

void GLCanvas::OnPaint(wxPaintEvent&) {
    // wxWidgets requires a wxPaintDC in a paint handler even when nothing gets drawn.
    wxPaintDC dc(this);
    // Set before render, whose make_current creates no context without it.
    painted_ = true;
    // A damaged stored plot must not end the program from a paint.
    try {
        if (render(dc)) SwapBuffers();
    } catch (const RTException& error) {
        // The half-drawn frame is dropped and the cleared one shown before the window is told of
        // the error.
        abandon_frame();
        SwapBuffers();
        window_->paint_failed(error.message.get());
    } catch (const std::exception& error) {
        abandon_frame();
        SwapBuffers();
        window_->paint_failed(error.what());
    }
}

void GLCanvas::OnSize(wxSizeEvent& event) {
    event.Skip();
    if (!context_ || !IsShownOnScreen() || !make_current()) return;
    wxSize size = event.GetSize();
    if (size.x <= 0 || size.y <= 0) size = wxSize(1, 1);
    glViewport(0, 0, size.x, size.y);
    Update();
}

void GLCanvas::OnKeyDown(wxKeyEvent& event) {
    using glcamera::KeyAction;
    const KeyAction action = glcamera::key_action(event.GetKeyCode(), event.ControlDown(),
                                                  event.AltDown(), event.ShiftDown());
    switch (action) {
        case KeyAction::pass:
            event.Skip();
            return;
        case KeyAction::repaint:
            break;
        case KeyAction::yaw_down:
            yaw -= 1;
            break;
        case KeyAction::yaw_up:
            yaw += 1;
            break;
        case KeyAction::pitch_down:
            pitch -= 1;
            break;
        case KeyAction::pitch_up:
            pitch += 1;
            break;
        case KeyAction::zoom_in:
            zoom_factor *= 1.1f;
            break;
        case KeyAction::zoom_out:
            zoom_factor /= 1.1f;
            break;
        case KeyAction::zoom_reset:
            zoom_factor = default_zoom;
            break;
        case KeyAction::pan_reset:
            pan_x = pan_y = 0;
            break;
        case KeyAction::pan_left:
            pan_x -= 0.05f;
            break;
        case KeyAction::pan_right:
            pan_x += 0.05f;
            break;
        case KeyAction::pan_up:
            pan_y -= 0.05f;
            break;
        case KeyAction::pan_down:
            pan_y += 0.05f;
            break;
        case KeyAction::spin_toggle:
            if (spin_timer.IsRunning()) {
                spin_timer.Stop();
            } else {
                spin_timer.Start(static_cast<int>(spin_interval), wxTIMER_CONTINUOUS);
            }
            break;
        case KeyAction::spin_slower:
        case KeyAction::spin_faster:
            // The pace changes only while spinning. Start on a running timer restarts it with the
            // new interval; the fraction stays in spin_interval, so slowing from 144 keeps 172.8
            // and gives the timer 172.
            if (spin_timer.IsRunning()) {
                spin_interval = action == KeyAction::spin_slower ? glcamera::slower(spin_interval)
                                                                 : glcamera::faster(spin_interval);
                spin_timer.Start(static_cast<int>(spin_interval), wxTIMER_CONTINUOUS);
            }
            break;
    }
    repaint();
}

void GLCanvas::OnMouse(wxMouseEvent& event) {
    // The wheel, double-click and right-button entries run after this one.
    event.Skip();
    if (!event.LeftIsDown()) return;
    const wxPoint at = event.GetPosition();
    if (event.GetEventType() == wxEVT_MOTION) {
        // At 0.5 degrees a pixel, a drag of 10 pixels turns the view by 5 degrees; with Shift held
        // it pans by 0.125 instead.
        const int dx = at.x - last_mouse().x;
        const int dy = at.y - last_mouse().y;
        if (event.ShiftDown() || wxGetKeyState(WXK_SHIFT)) {
            pan_x += 0.25f * 0.05f * static_cast<float>(dx);
            pan_y += 0.25f * 0.05f * static_cast<float>(dy);
        } else {
            yaw += 0.5f * static_cast<float>(dx);
            pitch += 0.5f * static_cast<float>(dy);
        }
        repaint();
    }
    // The press itself is recorded too, so the first motion is measured from where the button went
    // down.
    last_mouse() = at;
}

void GLCanvas::OnWheel(wxMouseEvent& event) {
    if (event.GetWheelRotation() > 0) {
        zoom_factor *= 1.1f;
    } else {
        zoom_factor /= 1.1f;
    }
    repaint();
}

void GLCanvas::OnRightUp(wxMouseEvent& event) {
    window_->OnRightUp(event);
}

void GLCanvas::OnDoubleClick(wxMouseEvent& event) {
    // Key events go to the window with the focus, so the canvas takes it for its keys to work.
    SetFocus();
    window_->OnDoubleClick(event);
}

void GLCanvas::OnSpin(wxTimerEvent&) {
    // 90 steps make a full turn, nominally 9 seconds at the default interval of 100 ms.
    yaw += 4;
    repaint();
}
