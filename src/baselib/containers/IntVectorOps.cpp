// The parts of the integer vector family that do not depend on the element
// type: error reports and the printers' title line.

#include "containers/IntVectorOps.h"

#include <algorithm>
#include <string>

#include "runtime/ErrorEntries.h"
#include "runtime/TextFormat.h"

namespace int_vector {

namespace {
std::string qualified(const char* class_name, const char* operation) {
    return format_string("%s::%s", class_name ? class_name : "(null)", operation);
}
}  // namespace

void operand_error(int32_t need, int32_t have, const char* class_name, const char* operation) {
    length_error(need, have, qualified(class_name, operation).c_str());
}

void zero_divisor(const char* class_name, const char* operation) {
    uncle(format_string("Zero Divisor in %s", qualified(class_name, operation).c_str()).c_str());
}

void sequence_error(double count, const char* class_name) {
    vector_core::capacity_error(static_cast<int64_t>(std::min(count, 9e18)),
                                qualified(class_name, "sequence").c_str());
}

void position_error(int32_t position, int32_t length, const char* class_name,
                    const char* operation) {
    index_error(position, length, class_name, operation);
}

void print_title(FILE* file, const char* title) {
    std::fprintf(file, "\n        %s\n", title ? title : "(null)");
}

}  // namespace int_vector
