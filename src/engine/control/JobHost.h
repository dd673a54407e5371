#pragma once
/// The host services of one problem, answered by the job thread that runs
/// it (`PDEData::job`, looked up at each call since a test may set it late)
/// or, without one, as the base forms do.

#include "host/RunHost.h"

class PDEData;

class JobHost final : public RunHost {
public:
    explicit JobHost(PDEData& problem) : problem_(problem) {}

    bool has_run_log() const override;
    void write_log(const char* text, bool flush) override;
    void log_timed(const char* text) override;
    const char* job_name() const override;
    const char* script_path() const override;
    const char* script_folder() const override;
    const char* output_folder() const override;
    void mark_ended_in_error() override;
    bool batch_child() const override;
    int memory_kib() override;
    std::atomic<int>* stop_word() override;
    void pause_quit(const char* message, int code) override;
    ServiceThreadVector* workers() override;
    void ask_number(const char* title, const char* prompt, double& answer) override;
    void check_select_override() override;
    BStringVector* batch_entries() override;
    void reset_batch() override;
    void set_batch_delay(int seconds) override;
    void mark_batch_list() override;
    void set_worker_count(int count) override;

private:
    PDEData& problem_;  ///< Not owned: the problem this host serves.
};
