// Entry of the GUI program `Vantrel8`.

#include "Vantrel.h"

wxIMPLEMENT_APP_NO_MAIN(Vantrel);

int main(int argc, char** argv) {
    return gui_main(argc, argv);
}
