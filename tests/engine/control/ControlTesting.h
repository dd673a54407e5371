#pragma once
// Shared pieces of the run-control tests: a dialog front that records every
// request, a registered thread that runs a given body, and a drain loop.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/Dialog.h"
#include "runtime/BThread.h"
#include "runtime/RTException.h"

/// Records each dialog request and answers with preset values.
class DialogRecorder : public DialogFront {
public:
    struct Call {
        std::string op;  ///< "askok", "askyesno", "pause_quit", "yesnodlg", "get_double"
        void* parent;
        std::string title;
        std::string message;
        int kind;
    };

    DialogRecorder() { set_dialog_front(this); }
    ~DialogRecorder() override { set_dialog_front(nullptr); }

    void askok(void* parent, const char* title, const char* message, int kind, bool) override {
        add({"askok", parent, text(title), text(message), kind});
    }
    bool askyesno(void* parent, const char* title, const char* message, bool, int kind,
                  bool) override {
        add({"askyesno", parent, text(title), text(message), kind});
        return yes;
    }
    void pause_quit(void* parent, const char* title, const char* message, bool) override {
        add({"pause_quit", parent, text(title), text(message), dialog_question});
        if (!yes) throw RTException(stop_quit);
    }
    int yesnodlg(void* parent, const char* title, const char* message, const char*, const char*,
                 const char*, bool) override {
        add({"yesnodlg", parent, text(title), text(message), dialog_question});
        return choice;
    }
    bool get_double(void* window, double* value, const char* caption,
                    const char* message) override {
        add({"get_double", window, text(caption), text(message), 0});
        if (value) *value = number;
        return true;
    }
    void* main_window() override { return window; }

    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

    bool yes = true;
    int choice = 1;
    double number = 0;
    void* window = nullptr;

private:
    static std::string text(const char* t) { return t ? t : "(null)"; }
    void add(Call call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<Call> calls_;
};

/// A registered thread that runs a given body.
class BodyThread : public BThread {
public:
    explicit BodyThread(std::function<void()> body)
        : BThread(stdout, stdout), body_(std::move(body)) {}
    void run() override {
        body_();
        finished = true;
    }
    std::atomic<bool> finished{false};

private:
    std::function<void()> body_;
};

/// Lets the calling (GUI) thread drain `drain` until `done` holds; fails the
/// test after `seconds` (ten by default) instead of hanging.
inline void drain_until(const std::function<void()>& drain, const std::function<bool()>& done,
                        int seconds = 10) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        drain();
        if (std::chrono::steady_clock::now() > limit) {
            ADD_FAILURE() << "the queue was not drained in time";
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    drain();
}
