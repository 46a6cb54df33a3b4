#pragma once

#include "client/switch_scanner.hpp"

namespace velmora::client {

// The command-line rules of each client program, as the programs read them and as the explorer
// writes them.
const SwitchRules& trenkoSwitches();
const SwitchRules& pluvikSwitches();
// pscp and psftp; plink and putty, where everything after the host is the remote command.
const SwitchRules& pscpSwitches();
const SwitchRules& plinkSwitches();

} // namespace velmora::client
