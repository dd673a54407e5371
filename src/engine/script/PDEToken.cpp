#include "script/PDEToken.h"

#include "runtime/TextFile.h"

PDEToken::PDEToken() {
    set_defaults();
    add_quote('\'');
    add_quote('"');
    add_block_comment("{}");
    add_block_comment("/**/");
    add_line_comment("!");
    allow_leading_period();
    set_radix(10);
}

PDEToken::~PDEToken() = default;

int PDEToken::getc() {
    return loc.file ? loc.file->getc() : 0;
}

void PDEToken::ungetc(int ch) {
    // Reading past the end keeps returning 0, so a given-back end would only
    // count as a pending character and shift the columns of the locations.
    if (ch != 0 && loc.file) loc.file->ungetc(ch);
}
