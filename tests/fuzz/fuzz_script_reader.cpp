// Fuzz target of the script reader and parser: the bytes are a main script,
// optionally followed by the separator line and an include file (see
// ScriptReaderFuzz.h). A refusal without a place, or any other exception, is
// a fault and aborts, as a crash or a sanitizer report does.
//
// With clang and the sanitizer build this is a libFuzzer program:
//   fuzz_script_reader -dict=tests/fuzz/script.dict -timeout=10 NEW_CORPUS tests/fuzz/corpus
// Without libFuzzer it is linked with a small driver of its own
// (StandaloneFuzzMain.cpp) that replays files and mutates them.
#include <cstdio>
#include <cstdlib>

#include "ScriptReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ReaderOutcome o = read_script_input(data, size);
    if (!is_sound(o)) {
        std::fprintf(stderr, "unsound refusal: category %d at line %d column %d in '%s'\n%s\n",
                     o.category, o.line, o.column, o.file.c_str(), o.message.c_str());
        std::abort();
    }
    return 0;
}
