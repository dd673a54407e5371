// The domain's answers to the script reader's messages: the label of a
// region in a layer and the BC conflict error.
#include <string>

#include "domain/Domain.h"
#include "runtime/BString.h"
#include "runtime/ParseError.h"
#include "runtime/TextFormat.h"
#include "runtime/TextLoc.h"

void Domain::region_label(BString& out, int32_t region, int32_t layer) const {
    std::string text = layer > 0 ? format_string("Layer %d   ", layer) : std::string(" ");
    const Region* r = region >= 1 && region <= regions.count ? regions[region] : nullptr;
    const int32_t shown = r && r->tag != 0 ? r->tag : region;
    text += format_string("Region %d", shown);
    if (r && r->name.length > 0) text += format_string("('%s')", r->name.c_str());
    out.assign(text.c_str());
}

void Domain::bc_conflict(int32_t variable, const TextLoc& where) const {
    const std::string message = format_string(
        "Domain Boundary Condition Conflict!\nMore than one definition of the BC\nfor "
        "variable %d at a point or on a boundary.",
        variable);
    Parse_Error(where, message.c_str());
}
