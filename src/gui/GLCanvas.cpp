#include "GLCanvas.h"

#include "PlotWindow.h"

// clang-format off
wxBEGIN_EVENT_TABLE(GLCanvas, wxGLCanvas)
    EVT_LEFT_DCLICK(GLCanvas::OnDoubleClick)
    EVT_RIGHT_UP(GLCanvas::OnRightUp)
wxEND_EVENT_TABLE()
// clang-format on

    namespace {
    const int* canvas_attributes() {
        static const int attributes[] = {WX_GL_RGBA, WX_GL_DOUBLEBUFFER, WX_GL_DEPTH_SIZE, 16, 0};
        return attributes;
    }

}  // namespace

GLCanvas::GLCanvas(PlotWindow* parent)
    : wxGLCanvas(parent, wxID_ANY, canvas_attributes(), wxDefaultPosition, wxDefaultSize, 0,
                 "GLCanvas"),
      spin_timer(this),
      window_(parent) {
    Hide();
}

GLCanvas::~GLCanvas() {
    spin_timer.Stop();
    delete context_;
}

bool GLCanvas::make_current() {
    if (!IsShownOnScreen()) return false;
    if (!context_) context_ = new wxGLContext(this);
    return context_->IsOK() && SetCurrent(*context_);
}

void GLCanvas::OnDoubleClick(wxMouseEvent& event) {
    window_->OnDoubleClick(event);
}

void GLCanvas::OnRightUp(wxMouseEvent& event) {
    window_->OnRightUp(event);
}
