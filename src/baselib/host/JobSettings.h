#pragma once
/// What a script sets of the job that runs it rather than of its problem: the
/// BATCH list with its delay, and the worker count. The job thread owns one;
/// it outlives the problems of the child jobs a batch list starts.

#include <atomic>
#include <cstdint>

#include "runtime/BStringVector.h"

struct JobSettings {
    /// Script paths of a BATCH list, from 1.
    BStringVector batch_list;
    /// Seconds waited after each child job of the list (at least 1).
    int32_t delay = 1;
    /// This job's script is a BATCH list.
    bool is_batch_list = false;
    /// The user asked to end the batch run; set from the GUI thread.
    std::atomic<bool> end_batch{false};
    /// Worker threads of the job (SELECT THREADS).
    int32_t threads = 1;
};
