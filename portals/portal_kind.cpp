/*
 * Keeps the fixed facts of the two portals in one table per kind and derives an instance's port
 * and name from them. The other functions work from the kind and the instance number, hold no
 * state that changes, and can be called in any order. An instance outside 1 to 3 is treated like
 * instance 1.
 */
#include "portals/portal_kind.h"

namespace qorv::portals {

// The tables are static, so the reference stays valid after the call and callers may keep it.
const PortalTraits& traits(PortalKind kind) {
  static const PortalTraits customer{PortalKind::Customer,
                                     "qorvmgr_cweb",
                                     98,
                                     "14",
                                     "QorvaneCusweb",
                                     "QorvaneCusweb",
                                     "Qorvane web access for non administrators",
                                     "qorvc_trace",
                                     "Starting Cweb trace from initial startup",
                                     "Welcome to Qorvane"};
  static const PortalTraits admin{PortalKind::Admin,
                                  "qorvmgr_aweb",
                                  63,
                                  "10",
                                  "QorvaneAdmweb",
                                  "MyApp",
                                  "Qorvane web access for administrators",
                                  "qorva_trace",
                                  "Starting Aweb trace from initial startup",
                                  "Welcome to Qorvane administrative web interface"};
  return kind == PortalKind::Customer ? customer : admin;
}

int default_web_port(PortalKind kind, int instance) {
  // Instance 3 of the customer portal gives i = 2 and 1951 - 4 = 1947.
  const int i = instance >= 1 && instance <= 3 ? instance - 1 : 0;
  return (kind == PortalKind::Customer ? 1951 : 1950) - 2 * i;
}

// Only instances 2 and 3 get a number, as in QorvaneCusweb2; the design value carries none.
std::string app_name(PortalKind kind, int instance, bool runningasservice) {
  const PortalTraits& t = traits(kind);
  if (!runningasservice) return t.design_app;
  std::string n = t.app_base;
  if (instance == 2 || instance == 3) n += std::to_string(instance);
  return n;
}

}  // namespace qorv::portals
