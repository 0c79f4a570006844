#pragma once
#include <string>

// The names of the common storage SOP classes, for the lines that tell what arrived.

/// The class's name ("CT Image Storage"); the UID itself for a class without one here.
std::string SOPClassName(const std::string& uid);
