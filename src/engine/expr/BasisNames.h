#pragma once
/// Names of the element basis records by basis id ("line2", "tri6", ...), as
/// the element basis table publishes them once it is built at start-up. The
/// expression printers read them to show basis-function leaves.

/// Looks up the name of basis record `id`; null for an id the table lacks.
using BasisNameLookup = const char* (*)(int id);

/// Installed by the basis table when it is built; null uninstalls.
void set_basis_name_lookup(BasisNameLookup lookup);

/// Name of basis record `id`; null before the table is built or for an
/// unknown id.
const char* basis_name(int id);
