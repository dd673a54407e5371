/*
 * Both classes write through a memory stream that stores its buffer's address and size in the
 * object's own members, so neither can be copied. LogCapture also saves the log's stream and flush
 * switch and puts them back, so nested captures must end in reverse order.
 */
#pragma once
// Redirects the log stream into memory for the lifetime of the object.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/Log.h"

class LogCapture {
public:
    explicit LogCapture(bool flush = true) : previous_(Log::stream()), previous_flush_(Log::flush_switch()) {
        stream_ = open_memstream(&data_, &size_);
        set_log_file(stream_, flush);
    }
    ~LogCapture() {
        // The log leaves this stream before it is closed, or a later entry would write to a closed
        // FILE.
        set_log_file(previous_, previous_flush_);
        std::fclose(stream_);
        std::free(data_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Everything logged so far.
    std::string text() {
        // data_ and size_ are brought up to date only by a flush or close.
        std::fflush(stream_);
        return std::string(data_, size_);
    }
    FILE* stream() const { return stream_; }

private:
    FILE* previous_;
    bool previous_flush_;
    FILE* stream_ = nullptr;
    char* data_ = nullptr;
    size_t size_ = 0;
};

/// An in-memory FILE*, e.g. for a thread's output file.
class MemoryFile {
public:
    MemoryFile() { stream_ = open_memstream(&data_, &size_); }
    ~MemoryFile() {
        // Closing can still write to and move the buffer, so data_ is freed afterwards.
        std::fclose(stream_);
        std::free(data_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    FILE* get() const { return stream_; }
    std::string text() {
        std::fflush(stream_);
        return std::string(data_, size_);
    }

private:
    FILE* stream_ = nullptr;
    char* data_ = nullptr;
    size_t size_ = 0;
};
