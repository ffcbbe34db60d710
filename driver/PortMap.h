// SPDX-License-Identifier: LGPL-2.1-or-later
// The COM-name map: every serial device of the computer is known by a name
// "COM1".."COM255", kept in the file serialcomm.ini (lines COM3=/dev/...) so
// that a re-plugged adapter gets its old name back. Shared by the driver and
// the program's settings, so what the program lists is what the driver opens.
// Standard library and POSIX only.
#pragma once
#include <string>
#include <vector>

namespace vornport {

struct PortEntry {
  std::string comName;  // "COM3"
  std::string device;   // "/dev/ttyUSB0" or a link such as "/dev/serial/by-id/..."
};

// $VORN_CONFIG_DIR, else $XDG_CONFIG_HOME/Ravelmont/VORN, else
// $HOME/.config/Ravelmont/VORN. Not created here.
std::string ConfigDir();

// $VORN_SERIALCOMM, else ConfigDir()/serialcomm.ini.
std::string MapFilePath();

// The device behind a COM name (case-insensitive), or "" when the map has
// none. Reads the map file; does not enumerate devices.
std::string ResolveComName(const std::string& comName);

// The serial devices present now, each with its COM name, sorted by number.
// Devices not yet in the map get the lowest free number (/dev/ttySn prefers
// COM n+1) and the map file is written back. Entries of the map whose device
// exists (such as a simulator's pseudo-terminal link) are listed too.
std::vector<PortEntry> ListPorts();

// Puts comName=device into the map file (replacing that name's entry);
// false when the file cannot be written.
bool RegisterPort(const std::string& comName, const std::string& device);

// A simulator's port: registered as above and noted, with the process, in
// the map's list of simulator ports (the map file's name + ".sim"). Entries
// that a simulator no longer running left behind (killed, so it could not
// remove them) are dropped from the map first, so that a name never leads
// to a pseudo-terminal that someone else got since; a link the dead
// simulator made to its pseudo-terminal goes with its entry.
// mapPath is the map file (MapFilePath() when the simulator started).
bool RegisterSimPort(const std::string& mapPath, const std::string& comName, const std::string& device);
// Drops the simulator's entry again, when it still names device.
bool UnregisterSimPort(const std::string& mapPath, const std::string& comName, const std::string& device);

}  // namespace vornport
