#pragma once
/// The console forms of the engine dialogs and of the script-error report,
/// for a program without windows: questions and warnings go to standard
/// output and to the calling thread's error file, answers come from standard
/// input. Silent mode (-S) answers every question with its default.

#include <string>

#include "host/Dialog.h"
#include "runtime/TextLoc.h"

class ConsoleDialogs : public DialogFront {
public:
    /// Longest kept part of an answer word and of an acknowledgement word;
    /// the rest of a longer word is read and dropped.
    static constexpr int answer_bytes = 40;
    static constexpr int acknowledge_bytes = 32;

    /// Information and question kinds print "title: message: OK to continue? "
    /// and wait for a word (a line end only, when silent); warnings print
    /// "Warning: ..." and errors "Halt: ..." and never wait.
    void askok(void* parent, const char* title, const char* message, int kind,
               bool centred) override;
    /// "title: message:\nContinue(y/n)? "; silent: the default, else a word
    /// starting with Y or y.
    bool askyesno(void* parent, const char* title, const char* message, bool default_answer,
                  int kind, bool centred) override;
    /// As `askyesno` with continuing as the default; no throws stop_quit.
    void pause_quit(void* parent, const char* title, const char* message, bool centred) override;
    /// The first choice, at once.
    int yesnodlg(void* parent, const char* title, const char* message, const char* label1,
                 const char* label2, const char* label3, bool centred) override;
    /// No number is entered: the value stays.
    bool get_double(void* window, double* value, const char* caption, const char* message) override;

    /// One word from standard input (leading blanks and line ends skipped),
    /// of which at most `keep` bytes are kept; false at the end of input.
    static bool read_word(std::string& word, int keep);
    /// A word starting with Y or y; the end of input answers no.
    static bool read_yes();
};

/// The console's script-error report: "Line %d Col %d: %s " to the log, the
/// thread's output file and its error file, then `RTException` of category
/// 100 whose message is that line, the extra texts and a line end.
[[noreturn]] void console_script_error(const TextLoc& where, const char* text, const char* text2,
                                       const char* text3);
