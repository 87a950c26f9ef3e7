#pragma once

#include <string>

// Release versions as both ends compare them.

// Whether version lies inside the prefix, compared by whole components:
// "2.0." holds 2.0 and 2.0.7 but not 2.01.1; an empty prefix holds every
// version.
bool VersionInsidePrefix(const std::string& version, const std::string& prefix);

// -1, 0 or 1 as version a is older than, the same as or newer than b,
// compared by its dot-separated components: numbers as numbers, of any
// length ("2.10" is newer than "2.9"), other components as text; a missing
// component counts as 0 (2.0 is 2.0.0).
int CompareVersions(const std::string& a, const std::string& b);
