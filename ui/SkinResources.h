#pragma once

// Hands the skin package embedded in the executable (resource "ZIPRES" 104)
// to the UI kit; without one, the kit reads the skin files beside the
// executable.
void SetupSkinResources();
