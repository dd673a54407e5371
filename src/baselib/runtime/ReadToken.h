#pragma once
/// The tokenizer over a standard I/O stream, as the preferences reader uses it.

#include <cstdio>

#include "runtime/BToken.h"

/// `BToken` reading the bytes of a file it opens itself. The style letter
/// picks the comment conventions; both quote characters are always set.
class ReadToken : public BToken {
  public:
    FILE* stream = nullptr;  ///< Owned while open; closed by `close` or the destructor.

    /// Style (case ignored): 'F' "{}", "/**/" and "!"; 'P' "(**)"; 'C' "/**/"
    /// and "//"; any other letter no comments.
    explicit ReadToken(char style);
    ~ReadToken() override;

    /// Opens the file for reading, closing any stream still open; true on success.
    bool open(const char* path);
    /// True when a stream was open and closed cleanly.
    bool close();

    int getc() override;
    void ungetc(int ch) override;

  private:
    /// Characters given back, newest last. Kept here rather than in the
    /// stream because the C library promises only one byte of push-back.
    int pending_[2] = {};
    int pending_count_ = 0;
};
