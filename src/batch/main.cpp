// Entry of the batch program `Vantrel8n`.

#include "Vantrel.h"

int main(int argc, char** argv) {
    return batch_main(argc, argv);
}
