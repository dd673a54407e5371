#pragma once
/// The script's character reader: the tokenizer configured for the script
/// language, reading the current text file and marking each token's span.

#include "runtime/BToken.h"
#include "runtime/TextLoc.h"

/// `BToken` over the text file that `loc` names. Identifiers start with a
/// letter and continue with letters, digits and "_"; strings are quoted with
/// "'" or the double quote; "{}" and "/**/" comments nest; "!" comments run to
/// the end of the line; numbers may start with ".".
class PDEToken : public BToken {
public:
    /// File being read (not owned) and the span of the token being read.
    TextLoc loc;

    PDEToken();
    ~PDEToken() override;

    /// Next character of the file; 0 without a file or at its end.
    int getc() override;
    /// Gives a character back to the file; the end of text (0) needs no giving back.
    void ungetc(int ch) override;
    void token_start() override { loc.mark_start(); }
    void token_end() override { loc.mark_end(); }
};
