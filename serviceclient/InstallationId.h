#pragma once

#include <string>

// The installation's id: 32 random hex digits drawn at its first report and
// kept in installDir (kInstallationIdFileName), so that the service counts
// an installation that reports the same release again once. It names the
// installation, never the user or the machine. Empty when none could be
// drawn or kept.
std::string SettleInstallationId(const std::string& installDir);
