#pragma once
/// What a parse reads and sets of the user's preferences: the output-folder
/// choice and the one-time notices, and the write of the preferences file
/// once a notice has been given. Run control's preferences record (`Config`)
/// is one; the script reader reaches it through its view of the run.

class ParsePreferences {
public:
    bool consolidate_output = true;           ///< CONSOLIDATE_OUTPUT: job files go to "<script>_output/".
    bool transfer_mesh_time_noticed = false;  ///< TRANSFERMESHTIME: its notice was shown.
    bool atan2_noticed = false;               ///< ATAN2: the notice on its result range was shown.

    /// Writes the preferences file from the record (nothing with -NI).
    virtual void write_config() = 0;

protected:
    ParsePreferences() = default;
    ParsePreferences(const ParsePreferences&) = delete;
    ParsePreferences& operator=(const ParsePreferences&) = delete;
    ~ParsePreferences() = default;
};
