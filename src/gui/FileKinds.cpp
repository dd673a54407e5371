/*
 * Classifies a path by its upper-cased extension and picks the dialog wildcard for a kind; both
 * tables are indexed by the FileKind values, so their order must follow the enum.
 */
#include "FileKinds.h"

#include <cctype>
#include <cstring>
#include <string>

FileKind file_kind_of(const BString& path) {
    BString folder, name, extension;
    split_path(path, folder, name, extension);
    std::string upper = extension.c_str();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* const tests[] = {".PDE", ".PG", ".DXF", ".OBJ"};
    for (int k = 0; k < 4; ++k) {
        // This is a substring test, so an extension of ".pg8" becomes ".PG8", matches ".PG" at
        // index 1 and gives file_plot. An empty extension matches nothing and ends as file_other.
        if (upper.find(tests[k]) != std::string::npos) return static_cast<FileKind>(k);
    }
    return file_other;
}

const char* file_filter(int kind) {
    static const char* const filters[] = {
        "Scripts(*.pde)|*.pde|Graphics(*.pg8)|*.pg8|DXF(*.dxf)|*.dxf|OBJ(*.obj)|*.obj|All "
        "Files(*)|*.*",
        "Graphics(*.pg8)|*.pg8|Scripts(*.pde)|*.pde|DXF(*.dxf)|*.dxf|OBJ(*.obj)|*.obj|All "
        "Files(*)|*.*",
        "DXF(*.dxf)|*.dxf|Scripts(*.pde)|*.pde|Graphics(*.pg8)|*.pg8|OBJ(*.obj)|*.obj|All "
        "Files(*)|*.*",
        "OBJ(*.obj)|*.obj|Scripts(*.pde)|*.pde|Graphics(*.pg8)|*.pg8|DXF(*.dxf)|*.dxf|All "
        "Files(*)|*.*",
        "All Files(*)|*.*|Scripts(*.pde)|*.pde|Graphics(*.pg8)|*.pg8|DXF(*.dxf)|*.dxf",
    };
    return filters[kind >= 0 && kind <= 3 ? kind : 4];
}
