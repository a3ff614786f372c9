// The two portals share one code base; what tells them apart is held here.
#pragma once
#include <cstdint>
#include <string>

namespace qorv::portals {

enum class PortalKind { Customer, Admin };

struct PortalTraits {
  PortalKind kind;
  const char* program;        // installed program name
  int16_t clientvers;         // protocol client version
  const char* port_setting;   // settings Integer holding this portal's web port ("14", "10")
  const char* app_base;       // AppName under the installed name, instance 1
  const char* design_app;     // AppName under any other name
  const char* description;
  const char* trace_base;     // trace file name before the instance number
  const char* trace_title;    // second header line of the trace
  const char* welcome;        // banner before logon
};

const PortalTraits& traits(PortalKind kind);

// The web port an instance falls back to when the collector gives none: the collector's
// defaults for the portals (1951, 1949, 1947 customer; 1950, 1948, 1946 administrator).
int default_web_port(PortalKind kind, int instance);

// AppName: the instance's name when running under the installed name, else the design value.
std::string app_name(PortalKind kind, int instance, bool runningasservice);

}  // namespace qorv::portals
