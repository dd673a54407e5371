/*
 * Hands out one shared base-class host, built at the first call.
 */
#include "host/RunHost.h"

RunHost& no_run_host() {
    static RunHost none;
    return none;
}
