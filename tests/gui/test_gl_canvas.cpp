// The OpenGL view of a plot pane: the camera arithmetic and key table as
// plain functions, and a real canvas on the test display that paints a
// hand-made 3-D page and turns, zooms, pans and spins it.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <memory>

#include "DrawList.h"
#include "DrawListOp.h"
#include "GLCanvas.h"
#include "GuiTesting.h"
#include "PageList.h"
#include "PlotWindow.h"

namespace {

using glcamera::KeyAction;

TEST(GLCamera, ProjectionFollowsTheBox) {
    struct Case {
        DPoint3 lo, hi;
        float eye;
    } cases[] = {
        {{0, 0, 0}, {2, 1, 1}, 5},       // 2 x 2 + 1
        {{-1, -1, -3}, {1, 1, -2}, 2},   // 2 x 2 + (-2): a box below z = 0
        {{0, 0, 0}, {1, 4, 0.5}, 8.5f},  // the largest size is y's
    };
    for (const Case& c : cases) {
        DBounds box;
        box.reset();
        box.min = c.lo;
        box.max = c.hi;
        const GLProjection p = glcamera::projection(box);
        EXPECT_FLOAT_EQ(p.eye, c.eye);
        EXPECT_FLOAT_EQ(p.near_plane, 0.5f * c.eye);
        EXPECT_FLOAT_EQ(p.far_plane, 50 * c.eye);
    }
    // A page without a box is viewed as the unit cube: eye 3, centre 0.5.
    DBounds none;
    none.reset();
    EXPECT_FLOAT_EQ(glcamera::projection(none).eye, 3);
    EXPECT_DOUBLE_EQ(glcamera::view_box(none).centre.z, 0.5);
}

TEST(GLCamera, AnglesAndSpinSteps) {
    EXPECT_FLOAT_EQ(glcamera::reduce_angle(360), 0);
    EXPECT_FLOAT_EQ(glcamera::reduce_angle(-1), 359);
    EXPECT_FLOAT_EQ(glcamera::reduce_angle(305), 305);
    EXPECT_FLOAT_EQ(glcamera::reduce_angle(724), 4);

    // Slower: 100, 120, 144 ... and no further than 1000.
    float interval = 100;
    interval = glcamera::slower(interval);
    EXPECT_FLOAT_EQ(interval, 120);
    interval = glcamera::slower(interval);
    EXPECT_FLOAT_EQ(interval, 144);
    for (int i = 0; i < 20; ++i) interval = glcamera::slower(interval);
    EXPECT_FLOAT_EQ(interval, 1000);
    for (int i = 0; i < 60; ++i) interval = glcamera::faster(interval);
    EXPECT_FLOAT_EQ(interval, 1);
    EXPECT_FLOAT_EQ(glcamera::faster(1), 1);
}

TEST(GLCamera, KeyTable) {
    struct Case {
        int code;
        bool ctrl, alt, shift;
        KeyAction action;
    } cases[] = {
        {'U', false, false, false, KeyAction::yaw_down},
        {'D', false, false, false, KeyAction::yaw_up},
        {'L', false, false, false, KeyAction::pitch_down},
        {'R', false, false, false, KeyAction::pitch_up},
        {'Z', false, false, false, KeyAction::zoom_in},
        {'M', false, false, false, KeyAction::zoom_out},
        {'0', false, false, false, KeyAction::zoom_reset},
        {'0', false, false, true, KeyAction::pan_reset},
        {WXK_LEFT, false, false, false, KeyAction::pan_left},
        {WXK_NUMPAD_LEFT, false, false, false, KeyAction::pan_left},
        {WXK_RIGHT, false, false, false, KeyAction::pan_right},
        {WXK_NUMPAD_UP, false, false, false, KeyAction::pan_up},
        {WXK_DOWN, false, false, false, KeyAction::pan_down},
        {WXK_SPACE, false, false, false, KeyAction::spin_toggle},
        {WXK_ESCAPE, false, false, false, KeyAction::spin_toggle},
        {',', false, false, false, KeyAction::spin_slower},
        {'.', false, false, false, KeyAction::spin_faster},
        {'Q', false, false, false, KeyAction::pass},
        // Ctrl passes everything; Alt keeps only S and T, either case.
        {'Z', true, false, false, KeyAction::pass},
        {'S', true, true, false, KeyAction::pass},
        {'S', false, true, false, KeyAction::repaint},
        {'t', false, true, false, KeyAction::repaint},
        {'Z', false, true, false, KeyAction::pass},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(glcamera::key_action(c.code, c.ctrl, c.alt, c.shift), c.action)
            << "key " << c.code << " ctrl " << c.ctrl << " alt " << c.alt;
    }
}

/// A plot window in a frame, in its OpenGL view, showing a page whose data
/// list holds a box (0, 0, 0)-(2, 1, 1) and one red triangle.
class CanvasFixture : public testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "canvas");
        window = new PlotWindow(frame, "GL", 0);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(window, 1, wxEXPAND, 0);
        frame->SetSizer(sizer);
        frame->SetClientSize(400, 300);
        frame->Show();
        ASSERT_TRUE(run_until([&] { return window->GetClientSize() == wxSize(400, 300); }, 3000));
        page = std::make_unique<PageList>();
        DrawList* list = page->DataList;
        list->put_op(DLglBoundBox, 6);
        for (float v : {0.f, 2.f, 0.f, 1.f, 0.f, 1.f}) list->put_float(v);
        list->glbegin(GL_TRIANGLES);
        list->put_op(DLglColor4, 4);
        for (float v : {1.f, 0.f, 0.f, 1.f}) list->put_float(v);
        list->put_op(DLglLineList, 9);
        for (float v : {0.f, 0.f, 0.5f, 2.f, 0.f, 0.5f, 1.f, 1.f, 0.5f}) list->put_float(v);
        list->put_op(DLglEnd, 0);
        page->swap();
        window->gl_page = 1;
        window->showgl(true);
        canvas = window->canvas;
        ASSERT_TRUE(run_until([&] { return canvas->IsShownOnScreen(); }, 3000));
        ASSERT_TRUE(run_until([&] { return canvas->make_current(); }, 3000));
    }
    void TearDown() override {
        window->show_page(nullptr);
        frame->Destroy();
        run_until([] { return false; }, 50);
    }
    void key(int code, bool shift = false) {
        wxKeyEvent event(wxEVT_KEY_DOWN);
        event.m_keyCode = code;
        event.SetShiftDown(shift);
        canvas->OnKeyDown(event);
    }
    /// Renders into the back buffer and counts the pixels of the view that
    /// are not white.
    int coloured_pixels() {
        wxBitmap scratch(1, 1);
        wxMemoryDC dc(scratch);
        if (!canvas->render(dc)) return -1;
        glFinish();
        std::unique_ptr<wxBitmap> bitmap(PlotWindow::glimage(window));
        const wxImage image = bitmap->ConvertToImage();
        int n = 0;
        const unsigned char* p = image.GetData();
        for (int i = 0; i < image.GetWidth() * image.GetHeight(); ++i, p += 3) {
            n += p[0] != 255 || p[1] != 255 || p[2] != 255 ? 1 : 0;
        }
        return n;
    }
    wxFrame* frame = nullptr;
    PlotWindow* window = nullptr;
    GLCanvas* canvas = nullptr;
    std::unique_ptr<PageList> page;
};

}  // namespace

TEST_F(CanvasFixture, NewCanvasPaintsThePageFromItsBox) {
    EXPECT_FLOAT_EQ(canvas->zoom_factor, 1.3f);
    EXPECT_FLOAT_EQ(canvas->yaw, 5);
    EXPECT_FLOAT_EQ(canvas->pitch, 300);
    EXPECT_FLOAT_EQ(canvas->spin_interval, 100);
    EXPECT_EQ(canvas->spin_timer.GetId(), 6000);
    EXPECT_TRUE(canvas->HasFlag(wxFULL_REPAINT_ON_RESIZE));

    // Without a page nothing is drawn.
    {
        wxClientDC dc(canvas);
        EXPECT_FALSE(canvas->render(dc));
    }
    window->show_page(page.get());
    // The pitch of 300 degrees turns the triangle's plane towards the eye.
    EXPECT_GT(coloured_pixels(), 100);

    // The camera: eye at 5 on z, near 2.5, far 250, whatever the shape.
    GLfloat projection[16], model[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, model);
    const float a = projection[10], b = projection[14];  // (f+n)/(n-f), 2fn/(n-f)
    EXPECT_NEAR(b / (a - 1), 2.5, 1e-4);                 // single precision matrix
    EXPECT_NEAR(b / (a + 1), 250, 0.05);
    EXPECT_FLOAT_EQ(projection[0], projection[5]);  // aspect 1
    EXPECT_FLOAT_EQ(model[14], -5);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], canvas->GetClientSize().x);

    // Panned far to the side the triangle leaves the view.
    canvas->pan_x = 20;
    EXPECT_EQ(coloured_pixels(), 0);
}

TEST_F(CanvasFixture, KeysChangeTheCamera) {
    window->show_page(page.get());
    for (int i = 0; i < 3; ++i) key('Z');
    EXPECT_NEAR(canvas->zoom_factor, 1.3 * 1.331, 1e-5);
    key('M');
    EXPECT_NEAR(canvas->zoom_factor, 1.3 * 1.21, 1e-5);
    key(WXK_LEFT);
    key(WXK_UP);
    EXPECT_FLOAT_EQ(canvas->pan_x, -0.05f);
    EXPECT_FLOAT_EQ(canvas->pan_y, -0.05f);
    key('0', true);  // Shift+0: the pan only
    EXPECT_FLOAT_EQ(canvas->pan_x, 0);
    EXPECT_FLOAT_EQ(canvas->pan_y, 0);
    EXPECT_NEAR(canvas->zoom_factor, 1.3 * 1.21, 1e-5);
    key('0');
    EXPECT_FLOAT_EQ(canvas->zoom_factor, 1.3f);

    // Yaw 359 and D: painted with 0, and 0 stored.
    canvas->yaw = 359;
    key('D');
    EXPECT_TRUE(run_until([&] { return canvas->yaw == 0; }, 3000)) << canvas->yaw;
    key('U');
    key('L');
    EXPECT_FLOAT_EQ(canvas->yaw, 359);
    EXPECT_FLOAT_EQ(canvas->pitch, 299);

    // The zoom operation of the pane's menu.
    canvas->zoom(2);
    EXPECT_NEAR(canvas->zoom_factor, 1.3 * 1.21, 1e-5);
    canvas->zoom(-1);
    EXPECT_NEAR(canvas->zoom_factor, 1.3 * 1.1, 1e-5);
    canvas->zoom(0);
    EXPECT_FLOAT_EQ(canvas->zoom_factor, 1.3f);

    // A key that is not the canvas's goes on; Ctrl passes even Z.
    wxKeyEvent other(wxEVT_KEY_DOWN);
    other.m_keyCode = 'Q';
    canvas->OnKeyDown(other);
    EXPECT_TRUE(other.GetSkipped());
    wxKeyEvent ctrl(wxEVT_KEY_DOWN);
    ctrl.m_keyCode = 'Z';
    ctrl.SetControlDown(true);
    canvas->OnKeyDown(ctrl);
    EXPECT_TRUE(ctrl.GetSkipped());
    EXPECT_FLOAT_EQ(canvas->zoom_factor, 1.3f);
}

TEST_F(CanvasFixture, SpinStepsAndItsInterval) {
    window->show_page(page.get());
    // Off: comma and period change nothing.
    key(',');
    key('.');
    EXPECT_FLOAT_EQ(canvas->spin_interval, 100);
    EXPECT_FALSE(canvas->spin_timer.IsRunning());

    key(WXK_SPACE);
    ASSERT_TRUE(canvas->spin_timer.IsRunning());
    EXPECT_EQ(canvas->spin_timer.GetInterval(), 100);
    const float before = canvas->yaw;
    ASSERT_TRUE(run_until([&] { return canvas->yaw != before; }, 5000));
    EXPECT_FLOAT_EQ(std::fmod(canvas->yaw - before + 360, 4), 0);

    key(',');
    EXPECT_FLOAT_EQ(canvas->spin_interval, 120);
    EXPECT_EQ(canvas->spin_timer.GetInterval(), 120);
    key(',');
    EXPECT_EQ(canvas->spin_timer.GetInterval(), 144);
    for (int i = 0; i < 20; ++i) key(',');
    EXPECT_EQ(canvas->spin_timer.GetInterval(), 1000);
    for (int i = 0; i < 60; ++i) key('.');
    EXPECT_EQ(canvas->spin_timer.GetInterval(), 1);
    EXPECT_FLOAT_EQ(canvas->spin_interval, 1);
    key(WXK_ESCAPE);
    EXPECT_FALSE(canvas->spin_timer.IsRunning());

    // One tick: 4 degrees.
    canvas->yaw = 10;
    wxTimerEvent tick(canvas->spin_timer);
    canvas->OnSpin(tick);
    EXPECT_FLOAT_EQ(canvas->yaw, 14);
}

TEST_F(CanvasFixture, DragsWheelAndSize) {
    auto mouse = [&](wxEventType type, int x, bool left, bool shift) {
        wxMouseEvent event(type);
        event.SetPosition(wxPoint(x, 40));
        event.SetLeftDown(left);
        event.SetShiftDown(shift);
        canvas->OnMouse(event);
        EXPECT_TRUE(event.GetSkipped());  // always on to the later handlers
    };
    mouse(wxEVT_LEFT_DOWN, 100, true, false);
    mouse(wxEVT_MOTION, 110, true, false);
    EXPECT_FLOAT_EQ(canvas->yaw, 10);
    EXPECT_FLOAT_EQ(canvas->pitch, 300);
    mouse(wxEVT_MOTION, 120, true, true);
    EXPECT_FLOAT_EQ(canvas->pan_x, 0.125f);
    EXPECT_FLOAT_EQ(canvas->yaw, 10);
    // Moves without the button change nothing and are not remembered.
    mouse(wxEVT_MOTION, 300, false, false);
    mouse(wxEVT_MOTION, 130, true, false);
    EXPECT_FLOAT_EQ(canvas->yaw, 15);

    struct {
        int rotation;
        float factor;
    } wheels[] = {{120, 1.1f}, {0, 1 / 1.1f}, {-120, 1 / 1.1f}};
    for (const auto& w : wheels) {
        canvas->zoom_factor = 1;
        wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
        wheel.m_wheelRotation = w.rotation;
        canvas->OnWheel(wheel);
        EXPECT_FLOAT_EQ(canvas->zoom_factor, w.factor) << w.rotation;
    }

    wxSizeEvent empty(wxSize(0, 0));
    canvas->OnSize(empty);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 1);
    EXPECT_EQ(viewport[3], 1);
    wxSizeEvent some(wxSize(120, 90));
    canvas->OnSize(some);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 120);
    EXPECT_EQ(viewport[3], 90);
}
