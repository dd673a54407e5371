/*
 * Feeds the tokenizer characters from a file, serving those given back before reading the stream,
 * and returns 0 at end of input or with no file open.
 */
#include "runtime/ReadToken.h"

#include <cctype>

ReadToken::ReadToken(char style) {
    set_defaults();
    add_quote('\'');
    add_quote('"');
    switch (std::toupper(static_cast<unsigned char>(style))) {
        case 'F':
            add_block_comment("{}");
            add_block_comment("/**/");
            add_line_comment("!");
            break;
        case 'P':
            add_block_comment("(**)");
            break;
        case 'C':
            add_block_comment("/**/");
            add_line_comment("//");
            break;
        default:
            break;
    }
}

ReadToken::~ReadToken() {
    if (stream) std::fclose(stream);
}

bool ReadToken::open(const char* path) {
    if (stream) close();
    // Also needed when no stream was open, since ungetc stores characters even then.
    pending_count_ = 0;
    if (!path) return false;
    stream = std::fopen(path, "r");
    return stream != nullptr;
}

bool ReadToken::close() {
    pending_count_ = 0;
    if (!stream) return false;
    const int rc = std::fclose(stream);
    // Cleared even when fclose fails, so the destructor cannot close the same stream twice.
    stream = nullptr;
    return rc == 0;
}

int ReadToken::getc() {
    // Newest first: after ungetc('b') and then ungetc('a'), 'a' is read before 'b'.
    if (pending_count_ > 0) return pending_[--pending_count_];
    if (!stream) return 0;
    const int c = std::fgetc(stream);
    return c == EOF ? 0 : c;
}

void ReadToken::ungetc(int ch) {
    // The scanner never gives back more than two characters in a row.
    if (pending_count_ < 2) pending_[pending_count_++] = ch;
}
