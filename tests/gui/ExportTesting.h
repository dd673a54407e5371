#pragma once
// Answering the export dialog, the file dialog and message boxes in-process
// through the toolkit's testing hook: each expected box is handed to a test
// function that acts on it and gives the result ShowModal returns.

#include <gtest/gtest.h>

#include <wx/testing.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

/// The expected box of class T: `act` works on it and returns the result.
template <class T>
class Answer : public wxExpectModalBase<T, Answer<T>> {
public:
    explicit Answer(std::function<int(T*)> act) : act_(std::move(act)) {}

protected:
    int OnInvoked(T* box) const override { return act_(box); }

private:
    std::function<int(T*)> act_;
};

/// A testing hook whose failures (a box shown unexpectedly, one expected but
/// not shown) are test failures. Expectations are kept alive by the hook.
class AnswerHook : public wxTestingModalHook {
public:
    template <class T>
    void expect(std::function<int(T*)> act) {
        auto answer = std::make_shared<Answer<T>>(std::move(act));
        kept_.push_back(answer);
        AddExpectation(*answer);
    }
    ~AnswerHook() override { CheckUnmetExpectations(); }

protected:
    void ReportFailure(const wxString& message) override { ADD_FAILURE() << message.utf8_string(); }

private:
    std::vector<std::shared_ptr<wxModalExpectation>> kept_;
};
