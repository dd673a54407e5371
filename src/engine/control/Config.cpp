#include "control/Config.h"

void Config::init() {
    consolidate_output = true;
    auto_transfer = true;
    threads = 4;
    default_order = 3;
}
