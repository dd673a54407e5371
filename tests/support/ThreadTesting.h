#pragma once
// A registered thread for tests that run a body on several threads at once.

#include <cstdio>
#include <functional>
#include <utility>

#include "runtime/BThread.h"

/// A registered worker that runs a body on its own thread.
class Worker : public BThread {
public:
    explicit Worker(std::function<void()> body) : BThread(stdout, stdout), body_(std::move(body)) {}
    void run() override { body_(); }

private:
    std::function<void()> body_;
};
