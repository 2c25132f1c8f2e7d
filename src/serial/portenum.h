// Serial port enumeration: the ports of the machine for the port menu, from
// sysfs, with friendly names from the USB parent and a busy probe, plus the
// ports named in ZELVANE_EXTRA_PORTS (paths separated by ':', such as the links
// of pseudo-terminal pairs) that sysfs cannot see. Qt-free.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/serialport.h"  // ExtraPortsFromEnv, IsExtraPort

namespace zel {

// One enumerated serial port.
struct SSerInfo {
  std::string portName;      // the name the engine opens: "ttyUSB0", or an extra port's full path
  std::string friendlyName;  // "product (ttyUSB0)" for USB ports; else, when free, the port name
  std::string description;   // the USB product; else, when free, the friendly name
  uint32_t busy = 0;         // 1 when the exclusive open failed
};

struct PortEnumOptions {
  std::string sysClassTty = "/sys/class/tty";  // injectable for tests
  std::string devDir = "/dev";
  // Extra ports; when unset, ZELVANE_EXTRA_PORTS is read.
  bool useEnvExtraPorts = true;
  std::vector<std::string> extraPorts;
  // The busy probe (path -> free); when empty, ProbeSerialPortFree with the
  // roots above.
  std::function<bool(const std::string& path)> probeFree;
};

// Empties the list and fills it: sysfs ports in natural name order (ttyS2
// before ttyS10), then the extra ports in their order.
void EnumSerialPorts(std::vector<SSerInfo>& list);
void EnumSerialPorts(std::vector<SSerInfo>& list, const PortEnumOptions& options);

}  // namespace zel
