/*
 * Passes a problem's requests for host services on to the job thread, the problem itself, the task
 * list or the control stages. Without a job, questions about it answer null, false or 0 and
 * changes to it do nothing, so callers must expect a null name or path. The returned texts and
 * lists belong to the job or the problem, not to the caller.
 */
#include "control/JobHost.h"

#include <cstdio>

#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "control/TaskList.h"
#include "runtime/Semaphore.h"
#include "runtime/ThreadContext.h"

bool JobHost::has_run_log() const {
    return problem_.job && problem_.job->run_log;
}

// Writes the text as it is, without the clock columns or a line end; null writes nothing.
void JobHost::write_log(const char* text, bool flush) {
    PDEThread* job = problem_.job;
    if (!job || !job->run_log) return;
    std::fputs(text ? text : "", job->run_log);
    if (flush) std::fflush(job->run_log);
}

void JobHost::log_timed(const char* text) {
    problem_.log_timed(text);
}

const char* JobHost::job_name() const {
    return problem_.job ? problem_.job->name.c_str() : nullptr;
}

const char* JobHost::script_path() const {
    return problem_.job ? problem_.job->script_path.c_str() : nullptr;
}

const char* JobHost::script_folder() const {
    return problem_.job ? problem_.job->folder.c_str() : nullptr;
}

const char* JobHost::output_folder() const {
    return problem_.job ? problem_.job->output_folder.c_str() : nullptr;
}

void JobHost::mark_ended_in_error() {
    if (problem_.job) problem_.job->ended_in_error = 1;
}

bool JobHost::batch_child() const {
    return problem_.job && problem_.job->batch_child;
}

int JobHost::memory_kib() {
    // Passes false, so asking for the figure does not move the byte counts.
    return problem_.job ? problem_.job->memory_kib(false) : 0;
}

std::atomic<int>* JobHost::stop_word() {
    return problem_.control_word();
}

void JobHost::pause_quit(const char* message, int code) {
    // Only code 1 becomes true; every other code counts as false.
    problem_.pause_quit(message, code == 1);
}

ServiceThreadVector* JobHost::workers() {
    return problem_.workers;
}

// The task gets pointers to the answer and to a semaphore on this stack, so the method must wait
// until the task has signalled before it returns.
void JobHost::ask_number(const char* title, const char* prompt, double& answer) {
    Semaphore done;
    task_list().push(task_get_double, &answer, 0, const_cast<char*>(title), 0,
                     const_cast<char*>(prompt), &done, thread_index());
    done.wait("askuser");
}

void JobHost::check_select_override() {
    control_stages().check_select_override(problem_);
}

BStringVector* JobHost::batch_entries() {
    return problem_.job ? &problem_.job->batch_entries : nullptr;
}

// Puts the delay back to 1, not 0, and withdraws an earlier request to end the batch.
void JobHost::reset_batch() {
    if (!problem_.job) return;
    problem_.job->batch_delay = 1;
    problem_.job->terminate_batch = 0;
}

void JobHost::set_batch_delay(int seconds) {
    if (problem_.job) problem_.job->batch_delay = seconds;
}

void JobHost::mark_batch_list() {
    if (problem_.job) problem_.job->batch_list = 1;
}

void JobHost::set_worker_count(int count) {
    if (problem_.job) problem_.job->worker_count = count;
}
