#pragma once
/// The start-up and the last steps of shutdown both programs share.

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/BString.h"

class Config;

/// What the shared start-up opened for the program to keep.
struct ProgramStartup {
    FILE* main_debug = nullptr;   ///< "Vantrel8_debug.txt" in the user folder (or its fallback).
    FILE* console_log = nullptr;  ///< "Q8console_debug.txt"; null when it could not be opened.
    Config* preferences = nullptr;  ///< The process preferences, as read after the switches.
};

/// Opens the log files in the user folder, makes the preferences, notes the
/// exe folder and system, sets up the palette, signals and random seed,
/// builds the quadratures and basis table, reads the switches of `args` (the
/// command line, wide) into the global data and `path`, then the saved
/// preferences. The switches come first so that -NI and -NC rule this run's
/// reading of the preferences.
ProgramStartup start_program(const std::vector<std::wstring>& args, BString& path);

/// The last shared steps of shutdown: releases the basis table, points the
/// main thread's output back at stdout and closes `main_debug` (the console
/// log stays open to the end: it may be that file); `main_debug` := null.
void finish_program(FILE*& main_debug);
